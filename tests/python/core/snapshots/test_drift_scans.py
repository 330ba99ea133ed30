"""The feature and target drift scans: thresholds and aggregates, the defaults on each
measure's own scale, the refusals, and a planted drift found end to end."""

import logging
import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.measures import DriftMeasure, jensen_shannon, kolmogorov_smirnov, psi
from pellar_navlet.core.snapshots.snapshot_scans.concept_drift_metrics_scan import ConceptDriftMetricScan
from pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan import (
    DriftMetricScan,
    TargetDriftMetricScan,
    calculate_threshold_from_value,
    create_issue_aggregate_dict,
)
from pellar_navlet.core.snapshots.types import SnapshotScanType

NAN = float("nan")
PARTS = {"psi": (0.5, 1.0), "jensen_shannon": (0.5, 1.0), "kolmogorov_smirnov": (0.5, 1.0)}


def same(a, b):
    return all((isinstance(x, float) and math.isnan(x) and math.isnan(y)) or x == y for x, y in zip(a, b))


@pytest.mark.parametrize(
    "value, flags, expected",
    [
        (0.3, (True, False), (0.3, 1.0)),
        (0.7, (True, False), (0.5, 1.0)),
        (1.4, (False, True), (0.5, 1.4)),
        (0.3, (True, True), (0.3, 1.0)),
        (1.4, (True, True), (0.5, 1.4)),
        (NAN, (True, False), (NAN, 1.0)),
        (NAN, (False, False), (0.5, 1.0)),
    ],
)
def test_threshold_from_value_widens_the_ignored_sides(value, flags, expected):
    low, high, interval = calculate_threshold_from_value(value, "psi", PARTS, flags)
    assert same((low, high), expected) and interval == (0.5, 1.0)


def test_aggregate_dict_keys_name_the_measure_and_names_the_side():
    aggregates = create_issue_aggregate_dict([psi, jensen_shannon], None, (False, False), prefix="target_drift")
    assert list(aggregates) == ["target_drift_(psi)_below_threshold", "target_drift_(psi)_above_threshold",
                                "target_drift_(jensen_shannon)_below_threshold",
                                "target_drift_(jensen_shannon)_above_threshold"]
    assert [a.name for a in aggregates.values()] == ["target_drift_below_threshold", "target_drift_above_threshold"] * 2
    assert aggregates["target_drift_(psi)_above_threshold"].measure is psi
    assert create_issue_aggregate_dict([psi], None, (True, True)) == {}


@pytest.mark.parametrize(
    "name, interval, tested_side",
    [("psi", (0.0, 0.2), "above"), ("jensen_shannon", (0.0, 0.1), "above"),
     ("kolmogorov_smirnov", (0.05, 1.0), "below")],
)
def test_default_thresholds_test_each_measure_on_its_own_scale(name, interval, tested_side):
    measure = {"psi": psi, "jensen_shannon": jensen_shannon, "kolmogorov_smirnov": kolmogorov_smirnov}[name]
    aggregates = create_issue_aggregate_dict([measure], None, (None, None))
    assert list(aggregates) == [f"feature_drift_({name})_{tested_side}_threshold"]
    assert next(iter(aggregates.values())).threshold == interval
    assert DriftMetricScan.get_scan_parameters()["thresholds"][name] == interval


def computed(values):
    return {feature: {"psi": DriftMeasure(name="psi", value=value)} for feature, value in values.items()}


@pytest.mark.parametrize(
    "value, flags, issue, tested",
    [
        (1.2, (True, False), "feature_drift_above_threshold", {"feature_drift_(psi)_above_threshold": (1, 1)}),
        (0.3, (True, False), None, {"feature_drift_(psi)_above_threshold": (1, 0)}),
        (0.4, (False, False), "feature_drift_below_threshold",
         {"feature_drift_(psi)_below_threshold": (1, 1), "feature_drift_(psi)_above_threshold": (1, 0)}),
        (0.5, (False, False), None,
         {"feature_drift_(psi)_below_threshold": (1, 0), "feature_drift_(psi)_above_threshold": (1, 0)}),
        (NAN, (True, False), "feature_drift_above_threshold", {"feature_drift_(psi)_above_threshold": (1, 1)}),
        (NAN, (False, True), None, {"feature_drift_(psi)_below_threshold": (1, 0)}),
        (None, (False, False), None,
         {"feature_drift_(psi)_below_threshold": (1, 0), "feature_drift_(psi)_above_threshold": (1, 0)}),
    ],
)
def test_values_are_judged_against_the_widened_bounds(caplog, value, flags, issue, tested):
    result = DriftMetricScan.test_metrics(drift_measures=[psi], calculated_measures=computed({"x": value}),
                                          threshold_lookup=PARTS, ignore_thresholds=flags)
    assert [i.name for i in result.issues] == ([issue] if issue else [])
    counts = dict(zip(create_issue_aggregate_dict([psi], PARTS, flags),
                      [(a.total_issues_tested, a.issues_found) for a in result.aggregate_issues]))
    assert counts == tested
    if issue:
        assert (result.issues[0].feature, result.issues[0].threshold, result.issues[0].measure) == ("x", (0.5, 1.0), psi)
    uncomparable = value is None or (isinstance(value, float) and math.isnan(value) and flags[1])
    assert any(r.levelno == logging.WARNING for r in caplog.records) == uncomparable
    assert result.metrics == {} and [s.name for s in result.segments] == ["all"]


def continuous(frame, target, name):
    return SimplePandasDataset(x_train=frame, y_train=target, feature_names=list(frame.columns),
                               categorical_features=[], continuous_features=list(frame.columns),
                               target_name=target.name, name=name)


class DriftSnapshot:
    def __init__(self, dataset, comparison_dataset, significant_features=()):
        self.dataset = dataset
        self.comparison_dataset = comparison_dataset
        self.significant_features = list(significant_features)


@pytest.fixture
def drifted():
    rng = np.random.default_rng(11)
    n, k = 20000, 20
    reference = pd.DataFrame({f"f{i:02d}": rng.normal(0, 1, n) for i in range(k)})
    current = pd.DataFrame({f"f{i:02d}": rng.normal(1.0 if i < 2 else 0, 1, n) for i in range(k)})
    return (DriftSnapshot(continuous(reference, pd.Series(rng.integers(0, 2, n), name="y"), "reference"),
                          continuous(current, pd.Series(rng.integers(0, 3, n), name="y"), "current")))


def test_the_drift_scan_with_its_defaults_flags_the_planted_features(bus, drifted):
    _, issues, aggregates = DriftMetricScan.scan(snapshot=drifted)
    by_measure = {name: sorted(issues[issues["measure"] == m]["feature"])
                  for name, m in [("psi", psi), ("jensen_shannon", jensen_shannon), ("ks", kolmogorov_smirnov)]}
    assert by_measure["psi"] == by_measure["jensen_shannon"] == ["f00", "f01"]
    # A p-value test at 0.05 flags about one control in twenty by construction.
    assert {"f00", "f01"} <= set(by_measure["ks"]) and len(by_measure["ks"]) <= 4
    assert set(issues["name"]) == {"feature_drift_above_threshold", "feature_drift_below_threshold"}
    assert bus.records[0].status == "COMPLETED" and bus.records[0].scan_type == SnapshotScanType.DRIFT_METRICS


def test_the_parts_intervals_and_flags_still_win_when_given(drifted):
    result = DriftMetricScan.execute(snapshot=drifted, thresholds=PARTS, ignore_lower_threshold=True,
                                     ignore_upper_threshold=False, drift_measures=["jensen_shannon"])
    assert result.issues == [] and [a.threshold for a in result.aggregate_issues] == [(0.5, 1.0)]


def test_the_target_drift_scan_reports_on_the_target(drifted):
    result = TargetDriftMetricScan.execute(snapshot=drifted, drift_measures=["jensen_shannon"])
    assert [(i.name, i.feature) for i in result.issues] == [("target_drift_above_threshold", "y")]


@pytest.mark.parametrize(
    "arguments, message",
    [
        (dict(drift_measures=["nothing"]), "^No appplicable drift measures available.$"),
        (dict(features=[]), "^Cannot run feature drift as the datasets  have no features in common present in  "
                            "specified feature list.$"),
        (dict(features=["f00", "zz"]), '^"zz" not present in both snapshot datasets.$'),
    ],
)
def test_refusals_come_before_any_measure(drifted, arguments, message):
    with pytest.raises(ValueError, match=message):
        DriftMetricScan.execute(snapshot=drifted, **arguments)


def test_a_snapshot_without_its_comparison_dataset_is_refused(drifted):
    with pytest.raises(ValueError, match="^A drift scan requires a snapshot with a dataset and a matching comparison "
                                         "dataset.$"):
        TargetDriftMetricScan.execute(snapshot=DriftSnapshot(drifted.dataset, None))


def test_significant_features_are_scanned_when_no_features_are_given(drifted):
    drifted.significant_features = ["f05", "f01"]
    result = DriftMetricScan.execute(snapshot=drifted, drift_measures=["psi"], issue_storage_limit=0)
    assert result.issues == [] and result.aggregate_issues[0].issues_found == 1


# --- concept drift


def categorical(frame, target, name):
    return SimplePandasDataset(x_train=frame, y_train=target, feature_names=list(frame.columns),
                               categorical_features=list(frame.columns), continuous_features=[],
                               target_name=target.name, name=name)


@pytest.fixture
def flipped_relation():
    rng = np.random.default_rng(2)
    n = 6000

    def make(positive_class, name):
        frame = pd.DataFrame({"flips": rng.integers(0, 3, n), "control": rng.integers(0, 3, n)})
        return categorical(frame, pd.Series((frame["flips"] == positive_class).astype(int), name="y"), name)

    return DriftSnapshot(make(1, "reference"), make(2, "current"))


def test_the_concept_drift_scan_flags_the_feature_whose_relation_flips(bus, flipped_relation):
    _, issues, aggregates = ConceptDriftMetricScan.scan(snapshot=flipped_relation)
    assert set(issues["feature"]) == {"flips"}
    assert set(issues["name"]) == {"concept_drift_above_threshold"}
    assert list(aggregates["threshold"]) == [(0.0, 0.2)] * 3
    assert bus.records[0].scan_type == SnapshotScanType.CONCEPT_DRIFT_METRICS


def test_concept_drift_keeps_the_largest_class_value():
    class Measure:
        __name__ = "m"

        def __init__(self, values):
            self.values = iter(values)

        def __call__(self, base, comparison):
            return DriftMeasure(name="m", value=next(self.values))

    class Snapshot:
        dataset = comparison_dataset = None

    def run(values):
        import pellar_navlet.core.snapshots.snapshot_scans.concept_drift_metrics_scan as module
        from pellar_navlet.core.datasets import utils
        original = utils.calculate_conditional_probs
        matrix = np.zeros((2, len(values)))
        utils.calculate_conditional_probs = lambda *a, **k: {"x": (matrix, matrix)}
        try:
            return module.calculate_concept_drift_measures(
                snapshot=Snapshot(), drift_functions=[Measure(values)], log=logging.getLogger("t"))["x"]["m"]
        finally:
            utils.calculate_conditional_probs = original

    assert run([0.1, NAN, 0.4]) == 0.4
    assert run([NAN, 0.2]) == 0.2
    assert math.isnan(run([NAN]))
    assert run([0.3, NAN]) == 0.3


def test_the_concept_drift_scan_refuses_a_continuous_target_and_bad_snapshots(drifted):
    frame = pd.DataFrame({"a": np.arange(100.0)})
    amount = continuous(frame, pd.Series(np.linspace(0, 1, 100), name="amount"), "d")
    with pytest.raises(ValueError, match="requires a categorical target; the target amount is continuous"):
        ConceptDriftMetricScan.execute(snapshot=DriftSnapshot(amount, amount))
    with pytest.raises(ValueError, match="^A concept drift scan requires a snapshot with a dataset and a matching "
                                         "comparison dataset.$"):
        ConceptDriftMetricScan.execute(snapshot=DriftSnapshot(drifted.dataset, None))
    with pytest.raises(ValueError, match="^No appplicable concept drift measures available.$"):
        ConceptDriftMetricScan.execute(snapshot=drifted, concept_drift_measures=[])
