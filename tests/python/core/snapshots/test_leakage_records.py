"""The records of the leakage test: one aggregate per measure in the order the measures first
appear, an issue for each correlation larger in size than the threshold, checked against a
plain-Python statement of the rule and against scipy's correlations on a real frame."""

import math

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.measures import pearsons, spearmans
from pellar_navlet.core.snapshots.snapshot_scans.leakage_scans import DemographicLeakageScan, TargetLeakageScan

MEASURES = {"pearsons": pearsons, "spearmans": spearmans}


def reference(calculated, threshold, limit):
    """The rule in plain Python: (aggregates by measure, issue features kept)."""
    aggregates, issues = {}, []
    for feature, (name, value) in calculated.items():
        counts = aggregates.setdefault(name, {"tested": 0, "found": 0, "features": set()})
        counts["tested"] += 1
        if not math.isnan(value) and abs(value) > threshold:
            counts["found"] += 1
            counts["features"].add(feature)
            issues.append((feature, name, value))
    return aggregates, issues[:limit]


@pytest.mark.parametrize(
    "calculated, threshold, limit",
    [
        ({"a": ("spearmans", 0.95), "b": ("pearsons", -0.99), "c": ("spearmans", 0.2)}, 0.9, 100),
        ({"a": ("pearsons", float("nan")), "b": ("spearmans", float("-inf")), "c": ("pearsons", 0.9)}, 0.9, 100),
        ({f: ("pearsons" if i % 2 else "spearmans", 0.5 + i / 20) for i, f in enumerate("abcdefgh")}, 0.6, 2),
        ({"a": ("pearsons", 0.0), "b": ("pearsons", -0.0)}, -1.0, 100),
        ({}, 0.9, 100),
    ],
)
@pytest.mark.parametrize("scan", [TargetLeakageScan, DemographicLeakageScan])
def test_records_follow_the_rule(scan, calculated, threshold, limit):
    result = scan.test_correlation_measures(calculated_measures=calculated, measures=MEASURES,
                                            leakage_threshold=threshold, issue_storage_limit=limit)
    aggregates, issues = reference(calculated, threshold, limit)
    name = scan.get_issue_name() + "_issue"
    assert [a.measure for a in result.aggregate_issues] == [MEASURES[m] for m in aggregates]
    for aggregate, counts in zip(result.aggregate_issues, aggregates.values()):
        assert (aggregate.name, aggregate.total_issues_tested, aggregate.issues_found) == (
            name, counts["tested"], counts["found"])
        assert aggregate.features == counts["features"]
        assert aggregate.segments == ({"all"} if counts["found"] else set())
        assert repr(aggregate.threshold) == repr((0, threshold))
    assert [(i.feature, i.measure, i.measure_value) for i in result.issues] == [
        (f, MEASURES[m], v) for f, m, v in issues]
    for issue in result.issues:
        assert (issue.name, issue.segment, repr(issue.threshold)) == (name, "all", repr((0.0, threshold)))
        assert issue.metric is None
    assert [s.name for s in result.segments] == ["all"]


def test_scan_flags_what_scipy_measures_beyond_the_threshold(bus):
    rng = np.random.default_rng(11)
    n = 2000
    target = pd.Series(rng.normal(0, 1, n), name="y")
    frame = pd.DataFrame({"copy": target * 3 + rng.normal(0, 0.05, n), "half": target + rng.normal(0, 1, n),
                          "noise": rng.normal(0, 1, n), "negated": -target + rng.normal(0, 0.1, n)})
    dataset = SimplePandasDataset(x_train=frame, y_train=target, feature_names=list(frame.columns),
                                  categorical_features=[], continuous_features=list(frame.columns),
                                  target_name="y", target_categorical=False, name="copies")
    snapshot = type("Snapshot", (), {"dataset": dataset, "comparison_dataset": None})()
    _, issues, aggregates = TargetLeakageScan.scan(snapshot=snapshot, leakage_threshold=0.8)
    expected = [f for f in frame.columns if abs(stats.pearsonr(target, frame[f]).statistic) > 0.8]
    assert sorted(issues["feature"]) == sorted(expected) == ["copy", "negated"]
    assert list(aggregates["total_issues_tested"]) == [4] and list(aggregates["issues_found"]) == [2]
    assert list(aggregates["measure"]) == ["pearsons"]
