"""The metric scans: the threshold test and issue records through the classes, the
accuracy scan on a fitted scikit-learn model and the distribution-change scan on two
datasets."""

import logging
import math

import numpy as np
import pandas as pd
import pytest
import scipy.stats as scipy_stats
from sklearn.linear_model import LogisticRegression

from pellar_navlet.core import models
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.metrics.accuracy import metrics as accuracy_metrics
from pellar_navlet.core.metrics.distribution_change import metrics as change_metrics
from pellar_navlet.core.metrics.accuracy.metrics import accuracy, true_pos_rate
from pellar_navlet.core.metrics.distribution_change.metrics import DistributionChangeMetric, kolmogorov_smirnov
from pellar_navlet.core.snapshots.snapshot_scans import (
    AbstractSnapshotScan,
    AccuracyMetricScan,
    DistributionChangeMetricScan,
)
from pellar_navlet.core.snapshots.types import SnapshotScanType

NAN = float("nan")


@pytest.fixture(autouse=True)
def clean_registries():
    yield
    accuracy_metrics.reset_accuracy_metric_registry()
    change_metrics.reset_metric_registry()


def handed_on_pairs(monkeypatch, scan):
    """The pairs test_metrics hands to update_issues, with the real update_issues still run."""
    seen = []
    original = scan.update_issues

    def recording(**kwargs):
        seen.append(kwargs["min_max_threshold"])
        original(**kwargs)

    monkeypatch.setattr(scan, "update_issues", staticmethod(recording))
    return seen


@pytest.mark.parametrize(
    "value, ignore, pair, aggregates",
    [
        (0.3, (True, False), (0.3, 1.0), ["accuracy_above_threshold"]),
        (1.4, (False, True), (0.5, 1.4), ["accuracy_below_threshold"]),
        (0.3, (True, True), (0.3, 1.0), []),
        (1.4, (True, True), (0.5, 1.4), []),
        (0.7, (True, False), (0.5, 1.0), ["accuracy_above_threshold"]),
        (0.5, (True, False), (0.5, 1.0), ["accuracy_above_threshold"]),
        (1.4, (True, False), (0.5, 1.0), ["accuracy_above_threshold"]),
        (NAN, (True, False), (0.5, 1.0), ["accuracy_above_threshold"]),
        (0.3, (False, False), (0.5, 1.0), ["accuracy_below_threshold", "accuracy_above_threshold"]),
    ],
)
def test_ignored_sides_are_widened_and_keep_no_aggregate(monkeypatch, value, ignore, pair, aggregates):
    seen = handed_on_pairs(monkeypatch, AccuracyMetricScan)
    result = AccuracyMetricScan.test_metrics(metrics_list=[accuracy], calulated_metrics={"accuracy": value},
                                             threshold_lookup={"accuracy": (0.5, 1.0)}, ignore_thresholds=ignore)
    assert seen == [pair]
    assert [a.name for a in result.aggregate_issues] == aggregates
    assert all(a.threshold == (0.5, 1.0) for a in result.aggregate_issues)


@pytest.mark.parametrize(
    "value, interval, issue, below, above",
    [
        (0.4, (0.5, 1.0), "accuracy_below_threshold", (1, 1), (1, 0)),
        (1.2, (0.5, 1.0), "accuracy_above_threshold", (1, 0), (1, 1)),
        (0.5, (0.5, 1.0), None, (1, 0), (1, 0)),
        (1.0, (0.5, 1.0), None, (1, 0), (1, 0)),
        (NAN, (0.5, 1.0), None, (1, 0), (1, 0)),
        (0.3, (NAN, 1.0), "accuracy_above_threshold", (1, 0), (1, 1)),
        (0.3, (0.5, NAN), "accuracy_below_threshold", (1, 1), (1, 0)),
        (0.7, (0.5, 0), "accuracy_above_threshold", (1, 0), (1, 1)),
        (True, (0.5, 1.0), None, (1, 0), (1, 0)),
    ],
)
def test_values_are_judged_inclusively_and_counted_on_both_sides(value, interval, issue, below, above):
    result = AccuracyMetricScan.test_metrics(metrics_list=[accuracy], calulated_metrics={"accuracy": value},
                                             threshold_lookup={"accuracy": interval})
    counts = {a.name: (a.total_issues_tested, a.issues_found) for a in result.aggregate_issues}
    assert counts == {"accuracy_below_threshold": below, "accuracy_above_threshold": above}
    assert [i.name for i in result.issues] == ([issue] if issue else [])
    if issue:
        found = result.issues[0]
        assert (found.segment, found.feature, found.metric, found.threshold) == ("all", None, accuracy, interval)
        assert math.isnan(found.measure_value) and found.measure is None
    segment = result.segments[0]
    assert (segment.name, segment.business_rule, segment.tags, segment.mask, segment.is_global) == (
        "all", "all", {"accuracy"}, [], False)


def test_an_inverted_interval_is_refused_when_an_issue_carries_it():
    with pytest.raises(ValueError, match="^The lower threshold cannot be greater than the upper threshold.$"):
        AccuracyMetricScan.test_metrics(metrics_list=[accuracy], calulated_metrics={"accuracy": 0.5},
                                        threshold_lookup={"accuracy": (0.9, 0.2)})


def test_features_of_one_metric_share_its_two_aggregates():
    computed = {f: {"kolmogorov_smirnov": DistributionChangeMetric(name="kolmogorov_smirnov", value=v)}
                for f, v in [("a", 2.0), ("b", 3.0), ("c", 4.0)]}
    result = DistributionChangeMetricScan.test_metrics(metrics_list=[kolmogorov_smirnov], calulated_metrics=computed,
                                                       threshold_lookup={"a": (5.0, 6.0)})
    below, above = result.aggregate_issues
    assert (below.name, below.total_issues_tested, below.issues_found) == ("kolmogorov_smirnov_below_threshold", 3, 0)
    assert (above.name, above.total_issues_tested, above.issues_found) == ("kolmogorov_smirnov_above_threshold", 3, 3)
    assert above.features == {"a", "b", "c"} and [i.feature for i in result.issues] == ["a", "b", "c"]
    assert result.metrics == {}


def test_an_empty_computation_keeps_the_tags_of_every_listed_metric():
    computed = {}
    result = AccuracyMetricScan.test_metrics(metrics_list=[accuracy, true_pos_rate], calulated_metrics=computed)
    assert result.segments[0].tags == {"accuracy", "true_pos_rate"}
    assert (result.issues, result.aggregate_issues) == ([], [])
    assert result.metrics is computed


def test_update_issues_with_an_empty_mapping_and_an_inside_value_changes_nothing():
    aggregates, issues = {}, []
    AccuracyMetricScan.update_issues(metric_name_value=("accuracy", 0.7), ametric_function=accuracy,
                                     min_max_threshold=(0.5, 1.0), issue_aggregate=aggregates, issues=issues)
    assert (aggregates, issues) == ({}, [])
    with pytest.raises(KeyError):
        AccuracyMetricScan.update_issues(metric_name_value=("accuracy", 0.1), ametric_function=accuracy,
                                         min_max_threshold=(0.5, 1.0), issue_aggregate=aggregates, issues=issues)


# --- the accuracy scan, end to end on a fitted model


@pytest.fixture
def credit():
    rng = np.random.default_rng(7)
    n = 600
    frame = pd.DataFrame({"income": rng.normal(50, 10, n), "debt": rng.normal(20, 5, n)})
    target = pd.Series((frame["income"] - frame["debt"] + rng.normal(0, 3, n) > 30).astype(int), name="default")
    return frame, target


def dataset_of(frame, target, name="ds"):
    half = len(frame) // 2
    return SimplePandasDataset(x_train=frame.iloc[:half], y_train=target.iloc[:half], x_valid=frame.iloc[half:],
                               y_valid=target.iloc[half:], feature_names=list(frame.columns),
                               categorical_features=[], continuous_features=list(frame.columns),
                               target_name=target.name, name=name)


def fitted_model(frame, target):
    return models.Model(LogisticRegression()).fit(frame, target)


def test_accuracy_scan_passes_a_good_model_and_flags_a_bad_one(bus, make_snapshot, credit, caplog):
    frame, target = credit
    dataset = dataset_of(frame, target)
    snapshot = make_snapshot(dataset=dataset, model=fitted_model(frame, target))
    caplog.set_level(logging.INFO, logger="scan_accuracy_metrics")
    segments, issues, aggregates = AccuracyMetricScan.scan(snapshot=snapshot)
    assert issues.empty and list(aggregates["name"]) == [
        "accuracy_below_threshold", "true_pos_rate_below_threshold", "true_neg_rate_below_threshold"]
    lines = [r.getMessage() for r in caplog.records if r.name == "scan_accuracy_metrics"]
    assert lines[:2] == ["Starting scan execution.", "Calculating accuracy metrics for dataset."]
    assert lines[2].startswith("Computed accuracy metrics for the dataset {'accuracy': ")
    assert lines[3] == "Completed scan execution."
    assert bus.records[0].status == "COMPLETED" and set(bus.records[0].result.metrics) == {
        "accuracy", "true_pos_rate", "true_neg_rate"}

    flipped = fitted_model(frame, 1 - target)
    _, issues, _ = AccuracyMetricScan.scan(snapshot=make_snapshot(dataset=dataset, model=flipped),
                                           metric_filter=["accuracy"])
    assert list(issues["name"]) == ["accuracy_below_threshold"]


def test_accuracy_scan_refuses_a_snapshot_without_model_or_predictions(bus, make_snapshot, credit, caplog):
    caplog.set_level(logging.INFO, logger="scan_accuracy_metrics")
    with pytest.raises(ValueError, match="^Unable to scan for accuracy issues on this snapshot as it has no model and "
                                         "the dataset does not provide predictions.$"):
        AccuracyMetricScan.scan(snapshot=make_snapshot(dataset=dataset_of(*credit)))
    assert [r.getMessage() for r in caplog.records] == ["Starting scan execution."]
    assert bus.records[0].status == "FAILED"


@pytest.mark.parametrize("limit, kept", [(0, 0), (1, 1), (10, 2), (None, 2)])
def test_the_issue_limit_cuts_only_the_issue_list(make_snapshot, credit, limit, kept):
    frame, target = credit
    snapshot = make_snapshot(dataset=dataset_of(frame, target), model=fitted_model(frame, 1 - target))
    result = AccuracyMetricScan.execute(snapshot=snapshot, metric_filter=["accuracy", "true_neg_rate"],
                                        issue_storage_limit=limit, ignored_argument="x")
    assert len(result.issues) == kept
    assert sum(a.issues_found for a in result.aggregate_issues) == 2


def test_a_negative_issue_limit_is_refused(make_snapshot, credit):
    frame, target = credit
    snapshot = make_snapshot(dataset=dataset_of(frame, target), model=fitted_model(frame, target))
    with pytest.raises(ValueError, match="cannot be negative"):
        AccuracyMetricScan.execute(snapshot=snapshot, issue_storage_limit=-1)


def test_scan_classes_are_patchable_classes_of_the_contract(monkeypatch, make_snapshot, credit):
    assert issubclass(AccuracyMetricScan, AbstractSnapshotScan)
    assert AccuracyMetricScan.get_scan_type() == SnapshotScanType.ACCURACY_METRICS
    assert DistributionChangeMetricScan.get_scan_type() == SnapshotScanType.DISTRIBUTION_CHANGE
    assert AccuracyMetricScan.log.name == "scan_accuracy_metrics"
    monkeypatch.setattr(AccuracyMetricScan, "calculate_metrics", staticmethod(lambda *a: {"accuracy": 0.1}))
    result = AccuracyMetricScan.execute(snapshot=make_snapshot(dataset=dataset_of(*credit), model=object()))
    assert [i.name for i in result.issues] == ["accuracy_below_threshold"]


def test_a_subclass_of_a_whole_dataset_scan_has_its_calculation_and_test_used(bus, make_snapshot, credit):
    frame, target = credit
    snapshot = make_snapshot(dataset=dataset_of(frame, target), model=fitted_model(frame, target))
    tested = []

    class Strict(AccuracyMetricScan):
        @staticmethod
        def calculate_metrics(snapshot, bias_params, accuracy_metric_functions):
            return {"accuracy": 0.2}

        @staticmethod
        def test_metrics(**arguments):
            tested.append(arguments["calulated_metrics"])
            return AccuracyMetricScan.test_metrics(**arguments)

    _, issues, _ = Strict.scan(snapshot=snapshot)
    assert tested == [{"accuracy": 0.2}] and list(issues["name"]) == ["accuracy_below_threshold"]
    _, issues, _ = AccuracyMetricScan.scan(snapshot=snapshot)
    assert issues.empty and len(tested) == 1


def test_a_subclass_of_a_whole_dataset_scan_has_its_update_issues_used(bus, make_snapshot, credit):
    frame, target = credit
    snapshot = make_snapshot(dataset=dataset_of(frame, target), model=fitted_model(frame, 1 - target))
    judged = []

    class Recording(AccuracyMetricScan):
        @staticmethod
        def update_issues(**arguments):
            judged.append(arguments["metric_name_value"][0])
            return AccuracyMetricScan.update_issues(**arguments)

    own = AccuracyMetricScan.scan(snapshot=snapshot)
    replaced = Recording.scan(snapshot=snapshot)
    # One judgement per metric, with the findings of the class's own test.
    assert judged == ["accuracy", "true_pos_rate", "true_neg_rate"]
    assert list(replaced[1]["name"]) == list(own[1]["name"]) and not own[1].empty
    pd.testing.assert_frame_equal(replaced[2], own[2])


def test_scan_parameters_read_the_registry_and_the_default_table():
    assert AccuracyMetricScan.get_scan_parameters() == {
        "thresholds": {"accuracy": (0.5, 1.0), "true_pos_rate": (0.5, 1.0), "true_neg_rate": (0.5, 1.0)},
        "ignore_lower_threshold": False, "ignore_upper_threshold": True,
        "metric_filter": ["accuracy", "true_pos_rate", "true_neg_rate"],
        "positive_outcome_label": 1, "negative_outcome_label": 0}
    assert DistributionChangeMetricScan.get_scan_parameters()["thresholds"] == {
        "anderson_darling": (0.05, 1.0), "kolmogorov_smirnov": (0.05, 1.0)}


# --- the distribution-change scan


def test_distribution_change_scan_flags_the_shifted_feature_only(bus, make_snapshot, caplog):
    rng = np.random.default_rng(3)
    n = 2000
    reference = pd.DataFrame({"stable": rng.normal(0, 1, n), "shifted": rng.normal(0, 1, n)})
    current = pd.DataFrame({"stable": rng.normal(0, 1, n), "shifted": rng.normal(0.5, 1, n)})
    label = pd.Series(rng.integers(0, 2, n), name="y")
    snapshot = make_snapshot(dataset=dataset_of(reference, label, "reference"),
                             comparison_dataset=dataset_of(current, label, "current"))
    caplog.set_level(logging.DEBUG, logger="scan_distribution_change_metrics")
    _, issues, aggregates = DistributionChangeMetricScan.scan(snapshot=snapshot, features=None)
    assert sorted(set(issues["feature"])) == ["shifted"]
    assert set(issues["name"]) == {"anderson_darling_below_threshold", "kolmogorov_smirnov_below_threshold"}
    debug = [r.getMessage() for r in caplog.records if r.levelno == logging.DEBUG]
    assert debug[0].startswith("Calculated drift measure 'anderson_darling' for stable - {'anderson_darling': ")
    assert "'kolmogorov_smirnov'" in debug[1]
    assert bus.records[0].status == "COMPLETED" and bus.records[0].result.metrics == {}


def test_execute_called_directly_takes_what_it_leaves_out_from_its_section_and_records_it(
        bus, make_snapshot, write_config):
    from pellar_navlet.core import config

    rng = np.random.default_rng(5)
    n = 800
    reference = pd.DataFrame({"stable": rng.normal(0, 1, n), "shifted": rng.normal(0, 1, n)})
    current = pd.DataFrame({"stable": rng.normal(0, 1, n), "shifted": rng.normal(0.6, 1, n)})
    label = pd.Series(rng.integers(0, 2, n), name="y")
    snapshot = make_snapshot(dataset=dataset_of(reference, label, "reference"),
                             comparison_dataset=dataset_of(current, label, "current"))
    assert {issue.feature for issue in DistributionChangeMetricScan.execute(
        snapshot=snapshot, features=None).issues} == {"shifted"}
    # The section names the features and a filter: the left-out options are taken from it.
    config.load_config(write_config("c.json", {"scan_distribution_change_metrics": {
        "features": ["stable"], "metric_filter": ["kolmogorov_smirnov"]}}))
    result = DistributionChangeMetricScan.execute(snapshot=snapshot, thresholds={"kolmogorov_smirnov": (0.5, 1)})
    recorded = config._current_overriden_config["scan_distribution_change_metrics"]
    # One feature and one metric tested, against the caller's interval.
    assert {(a.name, a.total_issues_tested, tuple(a.threshold)) for a in result.aggregate_issues} <= {
        ("kolmogorov_smirnov_below_threshold", 1, (0.5, 1)), ("kolmogorov_smirnov_above_threshold", 1, (0.5, 1))}
    assert result.aggregate_issues and {issue.feature for issue in result.issues} <= {"stable"}
    assert recorded["features"] == ["stable"] and recorded["metric_filter"] == ["kolmogorov_smirnov"]
    assert recorded["thresholds"] == {"kolmogorov_smirnov": (0.5, 1)}


@pytest.mark.parametrize("shift, reference_empty, current_empty, changed", [
    (0.75, 0.01, 0.01, True),   # a real shift with a few empty cells on both sides
    (0.0, 0.3, 0.0, False),     # only the share of empty cells differs
    (0.0, 0.05, 0.05, False),
])
def test_distribution_change_compares_the_present_values_of_each_side(make_snapshot, shift, reference_empty,
                                                                       current_empty, changed):
    rng = np.random.default_rng(11)
    n = 3000
    reference = pd.DataFrame({"income": rng.normal(0, 1, n), "debt": rng.normal(0, 1, n)})
    current = pd.DataFrame({"income": rng.normal(shift, 1, n), "debt": rng.normal(0, 1, n)})
    reference.loc[rng.random(n) < reference_empty, "income"] = np.nan
    current.loc[rng.random(n) < current_empty, "income"] = np.nan
    label = pd.Series(rng.integers(0, 2, n), name="y")
    snapshot = make_snapshot(dataset=dataset_of(reference, label, "reference"),
                             comparison_dataset=dataset_of(current, label, "current"))
    result = DistributionChangeMetricScan.execute(snapshot=snapshot, features=["income"])
    found = {issue.name: issue.metric_value for issue in result.issues}
    assert set(found) == ({"anderson_darling_below_threshold", "kolmogorov_smirnov_below_threshold"} if changed
                          else set())
    # The reference: scipy's tests on the values each side holds.
    present = [reference["income"].dropna().to_numpy(), current["income"].dropna().to_numpy()]
    assert (scipy_stats.ks_2samp(*present).pvalue < 0.05) == changed
    if changed:
        assert found["kolmogorov_smirnov_below_threshold"] == pytest.approx(scipy_stats.ks_2samp(*present).pvalue,
                                                                           abs=1e-12)


def test_distribution_change_p_values_are_tested_at_the_family_wise_level(make_snapshot):
    rng = np.random.default_rng(8)
    n, k = 4000, 60
    reference = pd.DataFrame({f"c{i:02d}": rng.normal(0, 1, n) for i in range(k)})
    current = pd.DataFrame({f"c{i:02d}": rng.normal(0.5 if i == 0 else 0.0, 1, n) for i in range(k)})
    label = pd.Series(rng.integers(0, 2, n), name="y")
    snapshot = make_snapshot(dataset=dataset_of(reference, label, "reference"),
                             comparison_dataset=dataset_of(current, label, "current"))
    result = DistributionChangeMetricScan.execute(snapshot=snapshot, features=None)
    assert {issue.feature for issue in result.issues} == {"c00"}
    levels = {a.name: a.threshold for a in result.aggregate_issues}
    assert levels["kolmogorov_smirnov_below_threshold"] == (0.05 / k, 1.0)
    # scipy's Anderson-Darling p-values stop at 0.001, which 0.05 / 60 lies below
    assert 0.001 < levels["anderson_darling_below_threshold"][0] < 0.0011
    given = DistributionChangeMetricScan.execute(snapshot=snapshot, features=None, ignore_lower_threshold=False,
                                                 ignore_upper_threshold=True)
    assert {a.threshold for a in given.aggregate_issues} == {(0.05, 1.0)}


def test_per_feature_scan_needs_features_and_names_a_missing_dataset(make_snapshot, credit):
    frame, target = credit
    with pytest.raises(TypeError, match="features"):
        DistributionChangeMetricScan.execute(snapshot=make_snapshot(dataset=dataset_of(frame, target)))
    with pytest.raises(ValueError, match="^Unable to scan for distribution change issues on this snapshot as it "
                                         "missing datasets to run on.$"):
        DistributionChangeMetricScan.execute(snapshot=make_snapshot(), features=None)
    with pytest.raises(ValueError, match="comparison dataset is missing"):
        DistributionChangeMetricScan.execute(snapshot=make_snapshot(dataset=dataset_of(frame, target)), features=None)
    result = DistributionChangeMetricScan.execute(snapshot=make_snapshot(dataset=dataset_of(frame, target)),
                                                  features=["not_a_feature"])
    assert result.issues == [] and result.aggregate_issues == []
