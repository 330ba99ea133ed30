"""The Spark drift scans judge `psi` and `jensen_shannon` at their default bounds as the pandas
scans do: a crossing is reported only where the feature's change is more than chance (the
chi-square test of homogeneity of its bins, read from the counts the Spark histograms already
take): two random halves of a few hundred rows that cross the default bounds raise nothing, a
planted shift is found, Spark and pandas flag the same (measure, feature) pairs on the same
frames, and a bound the caller names is judged as given."""

import logging
import re

import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.measures.drift_measures import jensen_shannon, psi
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans import drift_metrics_scan as drift_module
from pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan import DriftMetricScan
from pellar_navlet.spark.datasets import SimpleSparkDatasetBuilder
from drift_halves import halves, planted
from spark_jobs import jobs_run

pytestmark = [pytest.mark.spark,
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]

DISTANCES = [psi, jensen_shannon]
NAMES = {"psi", "jensen_shannon"}
FEATURES = ["amount", "notes", "region", "score", "signup", "visits"]


def snapshots_of(spark, pair, name):
    made = {}
    for kind in ("pandas", "spark"):
        sides = []
        for frame, side in zip(pair, ("base", "comparison")):
            if kind == "pandas":
                sides.append(SimpleDatasetBuilder.dataset(features=frame, label="label", cat_col=["region"],
                                                          name=side))
            else:
                sides.append(SimpleSparkDatasetBuilder.dataset(features=spark.createDataFrame(frame), label="label",
                                                               cat_col=["region"], name=side))
        made[kind] = open_project("spark chance").snapshots.create(name=f"{name} {kind}", dataset=sides[0],
                                                                   comparison_dataset=sides[1], model=None)
    return made


def found(issues):
    return {(f, m) for f, m in zip(issues["feature"], issues["measure"]) if m in NAMES}


def crossings(snapshot):
    """The (feature, measure) pairs whose distances cross their default bounds, by the bounds alone."""
    values = drift_module.calculate_drift_measures(snapshot=snapshot, features=FEATURES, drift_functions=DISTANCES,
                                                   log=DriftMetricScan.log)
    judged = DriftMetricScan.test_metrics(drift_measures=DISTANCES, calculated_measures=values)
    return {(issue.feature, issue.measure.__name__) for issue in judged.issues}


@pytest.mark.parametrize("seed", [0, 1])
def test_random_halves_that_cross_the_default_bounds_raise_nothing_on_spark(spark, library_file, seed, caplog):
    made = snapshots_of(spark, halves(seed), f"clean {seed}")
    assert crossings(made["spark"]) == crossings(made["pandas"]) != set(), "the control should cross a bound"
    caplog.set_level(logging.INFO, logger=DriftMetricScan.log.name)
    _, issues, aggregates = made["spark"].scan_drift_metrics()
    assert issues.empty, issues[["feature", "measure", "value"]].to_string()
    assert set(aggregates["issues_found"]) == {0}
    assert any(re.search(r"within chance \(p = ", r.getMessage()) for r in caplog.records)
    _, target_issues, _ = made["spark"].scan_target_drift_metrics()
    assert target_issues.empty


@pytest.mark.parametrize("pair", [halves, planted], ids=["clean", "planted"])
def test_spark_and_pandas_flag_the_same_pairs(spark, library_file, pair):
    made = snapshots_of(spark, pair(2), pair.__name__)
    flagged = {kind: found(snapshot.scan_drift_metrics()[1]) for kind, snapshot in made.items()}
    targets = {kind: found(snapshot.scan_target_drift_metrics()[1]) for kind, snapshot in made.items()}
    assert flagged["spark"] == flagged["pandas"]
    assert targets["spark"] == targets["pandas"]
    if pair is planted:
        assert {("notes", "psi"), ("notes", "jensen_shannon"), ("region", "psi")} <= flagged["spark"]
        assert {f for f, _ in flagged["spark"]} == {"notes", "region"}
        assert targets["spark"] == {("label", "psi"), ("label", "jensen_shannon")}
    else:
        assert flagged["spark"] == targets["spark"] == set()


def test_a_bound_the_caller_names_is_judged_as_given_on_spark(spark, library_file):
    made = snapshots_of(spark, halves(0), "named")
    expected = {pair for pair in crossings(made["spark"]) if pair[1] == "jensen_shannon"}
    assert expected
    _, issues, _ = made["spark"].scan_drift_metrics(features=FEATURES, thresholds={"jensen_shannon": (0.0, 0.1)})
    assert {pair for pair in found(issues) if pair[1] == "jensen_shannon"} == expected


def test_the_chance_test_runs_no_spark_job_of_its_own(spark, library_file):
    snapshot = snapshots_of(spark, halves(3), "jobs")["spark"]
    features = ["amount", "notes", "region", "score", "signup", "visits"]
    _, measured = jobs_run(spark, lambda: drift_module.calculate_drift_measures(
        snapshot=snapshot, features=features, drift_functions=DISTANCES, log=DriftMetricScan.log))
    _, scanned = jobs_run(spark, lambda: snapshot.scan_drift_metrics(features=features,
                                                                     drift_measures=["psi", "jensen_shannon"]))
    assert scanned <= measured, (scanned, measured)
    _, measured = jobs_run(spark, lambda: drift_module.calculate_target_drift_measures(
        snapshot=snapshot, drift_functions=DISTANCES, log=DriftMetricScan.log))
    _, scanned = jobs_run(spark, lambda: snapshot.scan_target_drift_metrics(drift_measures=["psi", "jensen_shannon"]))
    assert scanned <= measured, (scanned, measured)
