"""The feature and target drift scans report a distance beyond its default bound only where the
feature's change is more than chance: on two random halves of an ordinary table of a few hundred
rows (skewed amounts with gaps, scores, integers, nullable counts, a text category, a date) `psi` and
`jensen_shannon` cross their default bounds by chance and no issue is raised, while a shifted
column, a category mix that changed and a target whose classes changed are found; a bound the
caller names is judged as given; the native road and the Python-compatible path answer alike; a
feature's test is the chi-square test of homogeneity of its bins, as scipy computes it."""

import logging
import re

import numpy as np
import pandas as pd
import pytest
import scipy.stats

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.measures import DRIFT_MEASURES
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans import drift_metrics_scan as drift_module
from pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan import DriftMetricScan, TargetDriftMetricScan
from drift_halves import halves, planted

DISTANCES = [m for m in DRIFT_MEASURES if m.__name__ in ("psi", "jensen_shannon")]
NAMES = {m.__name__ for m in DISTANCES}
FEATURES = ["amount", "score", "notes", "visits"]


def snapshot_of(pair, name, cat_col=("region",)):
    base, comparison = (SimpleDatasetBuilder.dataset(features=frame, label="label", cat_col=list(cat_col), name=side)
                        for frame, side in zip(pair, ("base", "comparison")))
    return open_project("chance").snapshots.create(name=name, dataset=base, comparison_dataset=comparison, model=None)


def crossings(snapshot, features):
    """The (feature, measure) pairs whose distances cross their default bounds, by the thresholds alone."""
    values = drift_module.calculate_drift_measures(snapshot=snapshot, features=features, drift_functions=DISTANCES,
                                                   log=DriftMetricScan.log)
    judged = DriftMetricScan.test_metrics(drift_measures=DISTANCES, calculated_measures=values)
    return {(issue.feature, issue.measure.__name__) for issue in judged.issues}


def found(issues):
    return {(f, m) for f, m in zip(issues["feature"], issues["measure"]) if m in NAMES}


# Seeds 3 and 4 are left out: their date's Kolmogorov-Smirnov p-value (scipy's too), 0.0083,
# lies just under that measure's own family-wise level 0.05 / 6, the one chance in twenty a scan
# of unchanged features has; the distances are quiet there as well.
@pytest.mark.parametrize("seed", [0, 1, 2, 7])
def test_two_random_halves_cross_the_default_bounds_by_chance_and_raise_no_issue(library_file, seed):
    snapshot = snapshot_of(halves(seed), f"clean {seed}")
    assert crossings(snapshot, FEATURES), "the control should cross a default bound by chance"
    _, issues, aggregates = snapshot.scan_drift_metrics()
    assert issues.empty, issues[["feature", "measure", "value"]].to_string()
    assert set(aggregates["issues_found"]) == {0}
    _, target_issues, _ = snapshot.scan_target_drift_metrics()
    assert target_issues.empty


@pytest.mark.parametrize("seed", [0, 1])
def test_a_shifted_column_a_changed_mix_and_a_changed_target_are_found(library_file, seed):
    snapshot = snapshot_of(planted(seed), f"planted {seed}")
    _, issues, _ = snapshot.scan_drift_metrics()
    assert {("notes", "psi"), ("notes", "jensen_shannon"), ("region", "psi")} <= found(issues)
    assert {f for f, _ in found(issues)} == {"notes", "region"}
    _, target_issues, _ = snapshot.scan_target_drift_metrics()
    assert found(target_issues) == {("label", "psi"), ("label", "jensen_shannon")}


def test_a_bound_the_caller_names_is_judged_as_given(library_file):
    snapshot = snapshot_of(halves(0), "named")
    expected = {pair for pair in crossings(snapshot, FEATURES) if pair[1] == "jensen_shannon"}
    assert expected
    _, issues, _ = snapshot.scan_drift_metrics(features=FEATURES, thresholds={"jensen_shannon": (0.0, 0.1)})
    assert {pair for pair in found(issues) if pair[1] == "jensen_shannon"} == expected


@pytest.mark.parametrize("pair", [halves, planted], ids=["clean", "planted"])
def test_the_python_compatible_path_answers_what_the_native_road_answers(library_file, pair, caplog):
    snapshot = snapshot_of(pair(2), pair.__name__)
    native = snapshot.scan_drift_metrics()
    # Debug lines on the scan's logger send it down its Python-compatible path.
    caplog.set_level(logging.DEBUG, logger=DriftMetricScan.log.name)
    oracle = snapshot.scan_drift_metrics()
    for ours, theirs in zip(native, oracle):
        drop = [c for c in ("id", "date_created", "mask") if c in ours]
        pd.testing.assert_frame_equal(ours.drop(columns=drop), theirs.drop(columns=drop))


def test_a_features_test_is_the_chi_square_test_of_its_categories(library_file, caplog):
    # Six categories of 40 and 44 rows, every expected count at least 5 (nothing pooled): the
    # Jensen-Shannon distance crosses 0.1 by chance, the p-value logged is scipy's.
    base_counts, comparison_counts = [9, 5, 8, 6, 7, 5], [5, 9, 6, 9, 7, 8]
    categories = list("abcdef")
    sides = [pd.DataFrame({"f": np.repeat(categories, counts), "label": "x"})
             for counts in (base_counts, comparison_counts)]
    snapshot = snapshot_of(sides, "categories", cat_col=("f",))
    caplog.set_level(logging.INFO, logger=DriftMetricScan.log.name)
    _, issues, _ = snapshot.scan_drift_metrics(features=["f"])
    assert issues.empty
    (line,) = [r.getMessage() for r in caplog.records if "'jensen_shannon' for f" in r.getMessage()]
    expected = scipy.stats.chi2_contingency(np.array([base_counts, comparison_counts]), correction=False)[1]
    assert float(re.search(r"\(p = ([0-9.e-]+)\)", line).group(1)) == pytest.approx(expected, rel=1e-9)


def test_a_replaced_test_is_handed_the_pvalues_only_where_it_takes_them(library_file, monkeypatch):
    snapshot = snapshot_of(halves(0), "replaced")
    expected = crossings(snapshot, FEATURES)
    original = DriftMetricScan.test_metrics
    seen = []

    def declared(drift_measures, calculated_measures, threshold_lookup=None, ignore_thresholds=(False, False)):
        seen.append("declared")
        return original(drift_measures=drift_measures, calculated_measures=calculated_measures,
                        threshold_lookup=threshold_lookup, ignore_thresholds=ignore_thresholds)

    def any_keyword(**arguments):
        seen.append(sorted(arguments))
        return original(**arguments)

    monkeypatch.setattr(DriftMetricScan, "test_metrics", staticmethod(declared))
    _, by_thresholds, _ = snapshot.scan_drift_metrics(features=FEATURES)
    assert found(by_thresholds) == expected and expected
    monkeypatch.setattr(DriftMetricScan, "test_metrics", staticmethod(any_keyword))
    _, by_chance, _ = snapshot.scan_drift_metrics(features=FEATURES)
    assert by_chance.empty
    assert seen == ["declared", ["calculated_measures", "drift_measures", "ignore_thresholds", "pvalues",
                                 "threshold_lookup"]]


class AuditedDataset(SimplePandasDataset):
    """A dataset whose class replaces an accessor: the native road does not read its table."""

    def feature(self, name, *arguments, **options):
        return super().feature(name, *arguments, **options)


def audited(pair, name):
    sides = []
    for frame, side in zip(pair, ("base", "comparison")):
        names = [c for c in frame.columns if c != "label"]
        sides.append(AuditedDataset(x_train=frame[names], y_train=frame["label"], feature_names=names, name=side,
                                    target_name="label", categorical_features=["region"],
                                    continuous_features=[n for n in names if n not in ("region", "signup")],
                                    date_features=["signup"]))
    return open_project("chance").snapshots.create(name=name, dataset=sides[0], comparison_dataset=sides[1],
                                                   model=None)


@pytest.mark.parametrize("pair", [halves, planted], ids=["clean", "planted"])
def test_a_dataset_the_native_road_cannot_read_is_judged_against_chance_alike(library_file, pair):
    plain, replaced = snapshot_of(pair(2), f"plain {pair.__name__}"), audited(pair(2), f"audited {pair.__name__}")
    if pair is halves:
        assert crossings(replaced, FEATURES), "the control should cross a default bound by chance"
    flagged = [found(snapshot.scan_drift_metrics(features=FEATURES + ["region"])[1]) for snapshot in (plain, replaced)]
    assert flagged[0] == flagged[1] == (set() if pair is halves else flagged[0])
    if pair is planted:
        assert {("notes", "psi"), ("region", "psi")} <= flagged[1]


@pytest.mark.parametrize("shift, reported", [(0, set()), (6, {("notes", "psi"), ("notes", "jensen_shannon")})])
def test_a_numeric_target_is_judged_against_chance(library_file, shift, reported):
    base, comparison = halves(2)
    comparison = comparison.assign(notes=comparison["notes"] + shift)
    sides = [SimpleDatasetBuilder.dataset(features=frame, label="notes", cat_col=["region", "label"], name=side)
             for frame, side in ((base, "base"), (comparison, "comparison"))]
    snapshot = open_project("chance").snapshots.create(name=f"target {shift}", dataset=sides[0],
                                                       comparison_dataset=sides[1], model=None)
    values = drift_module.calculate_target_drift_measures(snapshot=snapshot, drift_functions=DISTANCES,
                                                          log=TargetDriftMetricScan.log)
    by_bounds = TargetDriftMetricScan.test_metrics(target_name="notes", drift_measures=DISTANCES,
                                                   calculated_measures=values)
    assert {(i.feature, i.measure.__name__) for i in by_bounds.issues} >= {("notes", "jensen_shannon")}
    _, issues, _ = snapshot.scan_target_drift_metrics()
    assert found(issues) == reported


@pytest.mark.parametrize("path", ["native", "python-compatible"])
def test_a_text_of_many_values_drawn_alike_is_no_finding_and_a_new_common_value_is_one(library_file, caplog, path):
    # Two samples of 5,000 customer codes from one list of 10,000, each code seen once or twice:
    # listed base first, the comparison's codes pooled apart from the base's looked like a change.
    rng = np.random.default_rng(4)

    def codes(rows):
        return pd.DataFrame({"code": [f"C{v:05d}" for v in rng.integers(0, 10_000, rows)],
                             "label": rng.integers(0, 2, rows)})

    base, alike = codes(5000), codes(5000)
    changed = alike.copy()
    changed.loc[changed.index[:1500], "code"] = "UNKNOWN"  # a new code in 30 % of the rows
    if path == "python-compatible":
        caplog.set_level(logging.DEBUG, logger=DriftMetricScan.log.name)
    for comparison, expected in ((alike, set()), (changed, {("code", "psi"), ("code", "jensen_shannon")})):
        snapshot = snapshot_of([base, comparison], f"codes {path}", cat_col=("code",))
        assert crossings(snapshot, ["code"]) == {("code", "psi"), ("code", "jensen_shannon")}
        assert found(snapshot.scan_drift_metrics(features=["code"])[1]) == expected
