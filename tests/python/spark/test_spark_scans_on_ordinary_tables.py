"""An ordinary customers table (dates, texts, nullable whole numbers, booleans and amounts, all with
gaps) scanned as a new user would, as pandas and as Spark datasets of the same rows:
the missing-data scan reports only the features it is given, the drift histograms give the pandas
shares (dates measured by their instants, as pandas measures them), and the Kolmogorov-Smirnov test takes booleans and dates as the pandas scan does, with the
p-values of scipy on the same rows. Each behaviour has a planted fault and a clean control."""

import logging

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.measures.drift_measures import jensen_shannon, kolmogorov_smirnov, psi
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans import drift_metrics_scan as drift_scan
from pellar_navlet.core.snapshots.snapshot_scans.missing_data_scans import MissingDataScan
from pellar_navlet.spark.datasets import SimpleSparkDatasetBuilder

pytestmark = [pytest.mark.spark,
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]

FEATURES = ["signup", "region", "grade", "active", "spend"]


def customers(rows, seed, gaps=0.15, drifted=None):
    """The table; `gaps` of each column's cells but the target's are missing. `drifted` plants
    drift in one column: later sign-ups, a region that takes over, or more active customers."""
    rng = np.random.default_rng(seed)
    days = rng.integers(0, 40, rows) + (25 if drifted == "signup" else 0)
    region = rng.choice(["north", "south", "east"], rows, p=[0.8, 0.1, 0.1] if drifted == "region" else None)
    frame = pd.DataFrame({
        "signup": pd.Timestamp("2021-03-01") + pd.to_timedelta(days, unit="D"),
        "region": region.astype(object),
        "grade": pd.array(rng.integers(1, 6, rows), dtype="Int64"),
        "active": pd.array(rng.random(rows) < (0.85 if drifted == "active" else 0.5), dtype="boolean"),
        "spend": rng.normal(50.0, 10.0, rows),
        "churned": rng.integers(0, 2, rows),
    })
    for name in ("signup", "region", "grade", "active", "spend"):
        frame.loc[rng.random(rows) < gaps, name] = None if name == "region" else pd.NA
    return frame


def both(spark, frame, name):
    return {"pandas": SimpleDatasetBuilder.dataset(features=frame, label="churned", name=f"{name}-pandas"),
            "spark": SimpleSparkDatasetBuilder.dataset(features=spark.createDataFrame(frame), label="churned",
                                                       name=f"{name}-spark")}


def snapshots(spark, project, base, comparison=None):
    made = {}
    bases = both(spark, base, "base")
    comparisons = both(spark, comparison, "comparison") if comparison is not None else {}
    for kind in ("pandas", "spark"):
        made[kind] = project.snapshots.create(name=kind, dataset=bases[kind],
                                              comparison_dataset=comparisons.get(kind), model=None)
    return made


@pytest.fixture
def project(library_file):
    return open_project("ordinary customers")


def gapped_customers():
    """Gaps planted in region (40 %) and grade (50 %), none in the other columns."""
    frame = customers(400, 3, gaps=0.0)
    rng = np.random.default_rng(4)
    frame.loc[rng.random(len(frame)) < 0.4, "region"] = None
    frame.loc[rng.random(len(frame)) < 0.5, "grade"] = pd.NA
    return frame


@pytest.fixture(scope="module")
def gapped(spark, module_library):
    """(the gapped customers, their snapshots on both backends), built once for the missing-data
    tests: a scan reads a snapshot's datasets and stores its own results, so that no test sees
    another's."""
    frame = gapped_customers()
    return frame, snapshots(spark, open_project("ordinary customers"), frame)


@pytest.mark.parametrize("features, reported", [
    (["spend", "region"], ["region"]),  # planted: region's gaps are found, grade's are not asked for
    (["signup", "active"], []),         # clean control: the columns asked for have no gaps
])
def test_the_missing_data_scan_reports_only_the_features_it_is_given(gapped, features, reported):
    _, made = gapped
    found = {}
    for kind, snapshot in made.items():
        _, issues, aggregates = snapshot.scan_missing_data(threshold=0.3, features=features)
        found[kind] = (issues.feature.tolist(), aggregates.total_issues_tested.tolist())
    assert found["spark"] == found["pandas"] == (reported, [len(features)])


@pytest.mark.parametrize("features", [["spend", "region"], ["churned", "grade", "signup"], []])
def test_the_missing_shares_of_chosen_features_are_the_pandas_ones(gapped, features):
    frame, made = gapped
    shares = {kind: MissingDataScan.calculate_missing_data_statistics(snapshot, features)
              for kind, snapshot in made.items()}
    # The chosen features in their order, the target last when chosen.
    expected = [name for name in features if name != "churned"] + (["churned"] if "churned" in features else [])
    assert list(shares["spark"]) == list(shares["pandas"]) == expected
    for name in expected:
        assert shares["spark"][name] == shares["pandas"][name] == pytest.approx(frame[name].isna().mean(), abs=1e-15)


def test_a_missing_data_scan_of_a_name_that_is_no_column_names_the_columns(gapped):
    _, made = gapped
    with pytest.raises(ValueError, match="'regoin'.*'region'"):
        made["spark"].scan_missing_data(threshold=0.3, features=["regoin"])
    with pytest.raises(KeyError, match="'regoin'.*'region'"):
        MissingDataScan.calculate_missing_data_statistics(made["spark"], ["regoin"])


def categorical_values(made, features):
    measured = {}
    for kind, snapshot in made.items():
        values = drift_scan.calculate_drift_measures(snapshot=snapshot, features=features,
                                                     drift_functions=[psi, jensen_shannon],
                                                     log=logging.getLogger("ordinary customers"))
        measured[kind] = {(name, measure): record.value for name, records in values.items()
                          for measure, record in records.items()}
    return measured


@pytest.mark.parametrize("drifted, flagged", [("region", {"region"}), ("signup", {"signup"}), (None, set())])
def test_the_spark_drift_histograms_give_the_pandas_shares_of_columns_with_gaps(spark, project, drifted, flagged):
    base, comparison = customers(2000, 5, gaps=0.2), customers(2000, 6, gaps=0.2, drifted=drifted)
    made = snapshots(spark, project, base, comparison)
    # The texts and booleans by their categories, the dates (a date feature on both backends) by
    # their instants' buckets.
    categorical = ["region", "active", "signup"]
    for kind in made:
        assert {"region", "active"} <= set(made[kind].dataset.categorical_features)
        assert "signup" in made[kind].dataset.date_feature_names
    # As the scan measures them (the aggregates of all features computed ahead) ...
    measured = categorical_values(made, categorical)
    assert measured["spark"].keys() == measured["pandas"].keys() and len(measured["spark"]) == 6
    for key, value in measured["pandas"].items():
        assert measured["spark"][key] == pytest.approx(value, abs=1e-9), key
    # ... and one column at a time through the histogram handler, numbers on the same breakpoints.
    sides = {kind: (snapshot.dataset, snapshot.comparison_dataset) for kind, snapshot in made.items()}
    for name, options in [("region", dict(is_categorical=True)), ("grade", dict(is_categorical=True)),
                          ("active", dict(is_categorical=True)),
                          ("grade", dict(breakpoints=[0.5, 1.5, 2.5, 3.5, 4.5, 5.5])),
                          ("spend", dict(breakpoints=list(np.linspace(10.0, 90.0, 17))))]:
        for measure in (psi, jensen_shannon):
            expected = measure(*(d.feature(name) for d in sides["pandas"]), **options).value
            got = measure(*(d.feature(name) for d in sides["spark"]), **options).value
            assert got == pytest.approx(expected, abs=1e-9), (name, options, measure.__name__)
    issues = {}
    for kind, snapshot in made.items():
        _, found, _ = snapshot.scan_drift_metrics(drift_measures=["psi", "jensen_shannon"], features=categorical)
        issues[kind] = set(found.feature)
    assert issues["spark"] == issues["pandas"] == flagged


def as_numbers(series):
    """The present values as the pandas scan hands them to the test: dates as nanoseconds."""
    present = series.dropna()
    if pd.api.types.is_datetime64_any_dtype(present):
        return present.astype("int64").to_numpy(dtype=float)
    return present.astype(float).to_numpy()


@pytest.mark.parametrize("drifted", ["signup", "active", None])
def test_the_spark_drift_scan_tests_booleans_and_dates_as_the_pandas_scan_does(spark, project, drifted):
    table = customers(1200, 7, gaps=0.2)
    base = table.iloc[:600].reset_index(drop=True)
    comparison = customers(600, 8, gaps=0.2, drifted=drifted) if drifted else table.iloc[600:].reset_index(drop=True)
    made = snapshots(spark, project, base, comparison)
    ordered = ["signup", "grade", "active", "spend"]
    # The test's statistic and p-value on the same rows are scipy's on both backends.
    for name in ordered:
        a, b = as_numbers(base[name]), as_numbers(comparison[name])
        found = stats.ks_2samp(a, b)
        expected = {"pandas": found.pvalue, "spark": found.pvalue}
        for kind, snapshot in made.items():
            values = drift_scan.calculate_drift_measures(snapshot=snapshot, features=[name],
                                                         drift_functions=[kolmogorov_smirnov],
                                                         log=logging.getLogger("ordinary customers"))
            assert values[name]["kolmogorov_smirnov"].value == pytest.approx(expected[kind], rel=1e-9, abs=1e-300), (
                kind, name)
    found = {}
    for kind, snapshot in made.items():
        _, issues, aggregates = snapshot.scan_drift_metrics(drift_measures=["kolmogorov_smirnov"], features=ordered)
        tested = dict(zip(aggregates.measure, aggregates.total_issues_tested))
        found[kind] = (tested["kolmogorov_smirnov"], sorted(issues.feature))
    assert found["spark"] == found["pandas"] == (4, [drifted] if drifted else [])
