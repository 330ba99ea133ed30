"""The metric scans' threshold test: the engine's records against the value-by-value update_issues."""

import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.metrics.accuracy.metrics import accuracy, true_neg_rate, true_pos_rate
from pellar_navlet.core.metrics.distribution_change.metrics import (
    DistributionChangeMetric,
    anderson_darling,
    kolmogorov_smirnov,
)
from pellar_navlet.core.snapshots.snapshot_scans import AccuracyMetricScan, DistributionChangeMetricScan


def by_update_issues(monkeypatch, scan, seen=None):
    """Sends the scan's test value by value through update_issues (the class's own, called as it
    is), noting each (name, value) pair in `seen` when given."""
    original = scan.update_issues

    def passing_on(**kwargs):
        if seen is not None:
            seen.append(kwargs["metric_name_value"])
        original(**kwargs)

    monkeypatch.setattr(scan, "update_issues", staticmethod(passing_on))


def same(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    return type(a) is type(b) and a == b


def records(result):
    issues = [(i.name, i.feature, i.metric, i.metric_value, i.threshold, i.segment, i.measure, i.measure_value)
              for i in result.issues]
    aggregates = [(a.name, a.metric, a.measure, a.threshold, a.total_issues_tested, a.issues_found,
                   sorted(a.features), sorted(a.segments)) for a in result.aggregate_issues]
    return issues, aggregates, [s.tags for s in result.segments], result.metrics


def assert_same_records(native, oracle):
    n_issues, n_aggregates, n_tags, n_metrics = records(native)
    o_issues, o_aggregates, o_tags, o_metrics = records(oracle)
    assert len(n_issues) == len(o_issues)
    for mine, theirs in zip(n_issues, o_issues):
        assert all(same(x, y) for x, y in zip(mine, theirs)), (mine, theirs)
    assert n_aggregates == o_aggregates
    assert n_tags == o_tags
    assert n_metrics == o_metrics


IGNORE = [(False, False), (True, False), (False, True), (True, True)]


@pytest.mark.parametrize("ignore", IGNORE)
@pytest.mark.parametrize("seed", range(4))
def test_whole_dataset_test_matches_update_issues(monkeypatch, ignore, seed):
    rng = np.random.default_rng(seed)
    values = [float(v) for v in rng.uniform(0.0, 1.5, 3)]
    values[seed % 3] = [float("nan"), 0.5, 1, True][seed]
    computed = dict(zip(["accuracy", "true_neg_rate", "true_pos_rate"], values))
    lookup = {"accuracy": (0.5, 1.0), "true_neg_rate": [0.2, 0.9]} if seed % 2 else None
    call = dict(metrics_list=[accuracy, true_neg_rate, true_pos_rate], calulated_metrics=computed,
                threshold_lookup=lookup, ignore_thresholds=ignore)
    native = AccuracyMetricScan.test_metrics(**call)
    by_update_issues(monkeypatch, AccuracyMetricScan)
    assert_same_records(native, AccuracyMetricScan.test_metrics(**call))
    assert native.metrics is computed


@pytest.mark.parametrize("ignore", IGNORE)
@pytest.mark.parametrize("seed", range(4))
def test_per_feature_test_matches_update_issues(monkeypatch, ignore, seed):
    rng = np.random.default_rng(10 + seed)
    computed = {}
    for feature in [f"f{i}" for i in range(12)]:
        computed[feature] = {
            "kolmogorov_smirnov": DistributionChangeMetric(name="kolmogorov_smirnov", value=float(rng.uniform(0, 0.1))),
            "anderson_darling": DistributionChangeMetric(name="anderson_darling", value=float(rng.uniform(0, 0.4))),
        }
    computed["f3"]["anderson_darling"] = DistributionChangeMetric(name="anderson_darling", value=float("nan"))
    lookup = {"anderson_darling": (0.0, 0.25)} if seed % 2 else {"kolmogorov_smirnov": (0.02, 1.0)}
    call = dict(metrics_list=[kolmogorov_smirnov, anderson_darling], calulated_metrics=computed, threshold_lookup=lookup,
                ignore_thresholds=ignore)
    native = DistributionChangeMetricScan.test_metrics(**call)
    by_update_issues(monkeypatch, DistributionChangeMetricScan)
    assert_same_records(native, DistributionChangeMetricScan.test_metrics(**call))
    assert native.metrics == {}


@pytest.mark.parametrize(
    "computed, lookup, error",
    [
        ({"accuracy": None}, None, TypeError),
        ({"accuracy": 0.5}, {"accuracy": (0.9, 0.2)}, ValueError),
        ({"accuracy": 0.5}, {"accuracy": (0.1, 0.2, 0.3)}, ValueError),
        ({"not_listed": 0.5}, None, KeyError),
    ],
)
def test_both_paths_refuse_the_same_values(monkeypatch, computed, lookup, error):
    call = dict(metrics_list=[accuracy], calulated_metrics=computed, threshold_lookup=lookup)
    with pytest.raises(error):
        AccuracyMetricScan.test_metrics(**call)
    by_update_issues(monkeypatch, AccuracyMetricScan)
    with pytest.raises(error):
        AccuracyMetricScan.test_metrics(**call)


def test_a_replaced_update_issues_is_called_for_every_value(monkeypatch):
    seen = []
    by_update_issues(monkeypatch, AccuracyMetricScan, seen)
    result = AccuracyMetricScan.test_metrics(metrics_list=[accuracy, true_neg_rate],
                                             calulated_metrics={"accuracy": 0.2, "true_neg_rate": 0.9})
    assert seen == [("accuracy", 0.2), ("true_neg_rate", 0.9)]
    assert [i.name for i in result.issues] == ["accuracy_below_threshold"]


def frame_dataset(frame, label, name):
    half = len(frame) // 2
    return SimplePandasDataset(x_train=frame.iloc[:half], y_train=label.iloc[:half], x_valid=frame.iloc[half:],
                               y_valid=label.iloc[half:], feature_names=list(frame.columns), categorical_features=[],
                               continuous_features=list(frame.columns), target_name=label.name, name=name)


@pytest.mark.parametrize("options", [
    {},
    {"ignore_lower_threshold": False, "ignore_upper_threshold": True},
    {"thresholds": {"kolmogorov_smirnov": (0.2, 1.0)}, "issue_storage_limit": 2},
], ids=["family-wise", "sides", "thresholds-limit"])
def test_a_distribution_change_scan_of_real_frames_answers_what_update_issues_answers(monkeypatch, make_snapshot,
                                                                                      options):
    rng = np.random.default_rng(5)
    n, k = 1500, 8
    reference = pd.DataFrame({f"c{i}": rng.normal(0, 1, n) for i in range(k)})
    current = pd.DataFrame({f"c{i}": rng.normal(0.06 * i, 1, n) for i in range(k)})
    label = pd.Series(rng.integers(0, 2, n), name="y")
    snapshot = make_snapshot(dataset=frame_dataset(reference, label, "reference"),
                             comparison_dataset=frame_dataset(current, label, "current"))
    native = DistributionChangeMetricScan.execute(snapshot=snapshot, features=None, **options)
    by_update_issues(monkeypatch, DistributionChangeMetricScan)
    oracle = DistributionChangeMetricScan.execute(snapshot=snapshot, features=None, **options)
    assert_same_records(native, oracle)
    assert len(native.issues) > 0
