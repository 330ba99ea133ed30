"""The target and demographic leakage scans on real frames: a leaking column and a proxy of
the protected attribute are found, controls are not."""

import logging

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import BiasPandasDataset, SimplePandasDataset
from pellar_navlet.core.measures import Measure, pearsons
from pellar_navlet.core.snapshots.snapshot_scans.leakage_scans import (
    AbstractSnapshotLeakageScan,
    DemographicLeakageScan,
    TargetLeakageScan,
)
from pellar_navlet.core.snapshots.types import SnapshotScanType


class Snapshot:
    def __init__(self, dataset):
        self.dataset = dataset
        self.comparison_dataset = None


@pytest.fixture
def leaking():
    rng = np.random.default_rng(4)
    n = 3000
    income = rng.normal(50, 10, n)
    target = pd.Series(income + rng.normal(0, 5, n), name="spend")
    frame = pd.DataFrame({"income": income, "noise": rng.normal(0, 1, n),
                          "spend_copy": target * 2 + rng.normal(0, 0.01, n)})
    dataset = SimplePandasDataset(x_train=frame, y_train=target, feature_names=list(frame.columns),
                                  categorical_features=[], continuous_features=list(frame.columns),
                                  target_name="spend", target_categorical=False, name="leaking")
    return Snapshot(dataset)


def test_target_leakage_flags_the_leaking_column_only(bus, leaking, caplog):
    caplog.set_level(logging.INFO, logger="scan_target_leakage")
    _, issues, aggregates = TargetLeakageScan.scan(snapshot=leaking)
    assert list(issues["feature"]) == ["spend_copy"]
    assert list(issues["name"]) == ["target_leakage_issue"] and issues.loc[0, "threshold"] == (0.0, 0.9)
    assert list(aggregates["total_issues_tested"]) == [3] and list(aggregates["issues_found"]) == [1]
    lines = [r.getMessage() for r in caplog.records if r.name == "scan_target_leakage"]
    assert lines[0] == "Starting scan execution." and lines[-1] == "Completed scan execution."
    assert lines[1] == "Calculating feature/target correlations metrics for dataset."
    assert bus.records[0].scan_type == SnapshotScanType.LEAKAGE_SOURCES and bus.records[0].status == "COMPLETED"


@pytest.mark.parametrize(
    "values, threshold, flagged, tested",
    [
        ({"a": ("pearsons", 0.9)}, 0.9, [], 1),
        ({"a": ("pearsons", -0.95)}, 0.9, ["a"], 1),
        ({"a": ("pearsons", float("nan"))}, 0.9, [], 1),
        ({"a": ("pearsons", 0.1), "b": ("pearsons", float("nan"))}, -1.0, ["a"], 2),
    ],
)
def test_values_strictly_above_the_threshold_in_size_are_leaks(caplog, values, threshold, flagged, tested):
    result = TargetLeakageScan.test_correlation_measures(calculated_measures=values, measures={"pearsons": pearsons},
                                                         leakage_threshold=threshold)
    assert [i.feature for i in result.issues] == flagged
    assert result.aggregate_issues[0].total_issues_tested == tested
    assert any("is NaN" in r.getMessage() for r in caplog.records) == any(v != v for _, v in values.values())


def test_the_issue_limit_cuts_only_the_list():
    values = {f: ("pearsons", 0.99) for f in "abc"}
    result = TargetLeakageScan.test_correlation_measures(calculated_measures=values, measures={"pearsons": pearsons},
                                                         issue_storage_limit=1)
    assert [i.feature for i in result.issues] == ["a"] and result.aggregate_issues[0].issues_found == 3


@pytest.mark.parametrize(
    "role, message",
    [
        ("continuous_continuous_measure", "^Unable to find continuous/continuous correlation measure \"nope\"; the "
         "correlation measures that exist are: 'cramersv', .*'spearmans'.$"),
        ("binary_continuous_measure", "^Unable to find binary/continuous correlation measure \"nope\"; "),
    ],
)
def test_unknown_measure_names_are_refused_by_role(role, message):
    with pytest.raises(ValueError, match=message):
        AbstractSnapshotLeakageScan.validate_correlation_measures(**{role: "nope"})


def test_measures_are_chosen_by_name():
    functions = TargetLeakageScan.validate_correlation_measures(categorical_continuous_measure="spearmans")
    assert [f.__name__ for f in functions] == ["pearsons", "cramersv", "spearmans", "pointbiserial"]


@pytest.fixture
def biased():
    rng = np.random.default_rng(9)
    n = 3000
    sex = pd.Series(rng.integers(0, 2, n), name="sex")
    frame = pd.DataFrame({"height": sex * 15 + rng.normal(165, 0.5, n), "noise": rng.normal(0, 1, n)})
    return Snapshot(BiasPandasDataset(x_train=frame, y_train=pd.Series(rng.integers(0, 2, n), name="y"),
                                      protected_train=sex, col={"features_col": ["height", "noise"], "cat_col": [],
                                                                "cont_col": ["height", "noise"]},
                                      target_name="y", name="biased"))


def test_demographic_leakage_flags_the_proxy_of_the_protected_attribute(bus, biased):
    _, issues, _ = DemographicLeakageScan.scan(snapshot=biased)
    assert list(issues["feature"]) == ["height"] and issues.loc[0, "measure"] == "pointbiserial"


def test_demographic_leakage_needs_a_bias_dataset_before_measure_names(leaking):
    with pytest.raises(TypeError, match="^No demographic data present in snapshot dataset.$"):
        DemographicLeakageScan.execute(snapshot=leaking, continuous_continuous_measure="nope")


def test_descriptive_operations():
    assert TargetLeakageScan.get_scan_parameters() == {
        "leakage_thresholds": 0.9, "continuous_continuous_measure": "pearsons",
        "categorical_categorical_measure": "cramersv", "categorical_continuous_measure": "rankbiserial",
        "binary_continuous_measure": "pointbiserial"}
    assert "issue  i.e." in DemographicLeakageScan.get_description()
    assert isinstance(Measure(name="m", value=1.0), Measure)


@pytest.fixture
def tiered():
    """Customers' tiers cut from a spend that follows their visits: the outer tiers lie far apart
    in visits, the middle one overlaps both; the tier's own code, slightly blurred, leaks."""
    rng = np.random.default_rng(43)
    n = 2400
    visits = rng.poisson(6.0, n).astype(float)
    spend = 25.0 + 6.0 * visits + 0.4 * rng.integers(1, 60, n) + rng.normal(0.0, 12.0, n)
    tier = pd.cut(pd.Series(spend), bins=[-np.inf, 60, 90, np.inf], labels=["low", "middle", "high"]).astype(str)
    codes = tier.map({"low": 0, "middle": 1, "high": 2})
    frame = pd.DataFrame({"visits": visits, "age": rng.integers(18, 75, n).astype(float),
                          "tier_code": codes * 2.0 + rng.normal(0.0, 0.01, n)})
    dataset = SimplePandasDataset(x_train=frame, y_train=tier.rename("tier"), feature_names=list(frame.columns),
                                  categorical_features=[], continuous_features=list(frame.columns),
                                  target_name="tier", target_categorical=True, name="tiered")
    return Snapshot(dataset), frame, tier


def test_a_label_of_ordered_tiers_leaks_through_a_feature_that_sets_a_tier_apart(bus, tiered, caplog):
    from scipy.stats import mannwhitneyu

    snapshot, frame, tier = tiered
    # The rank-biserial measure answers the strongest pair: the outer tiers' visits reach it, as
    # scipy's Mann-Whitney U tells, while neither tier is apart from the middle one.
    def pair(a, b):
        first, second = frame["visits"][tier == a], frame["visits"][tier == b]
        return 2 * mannwhitneyu(first, second).statistic / (len(first) * len(second)) - 1

    assert abs(pair("low", "high")) > 0.9 and abs(pair("low", "middle")) < 0.9 and abs(pair("middle", "high")) < 0.9
    caplog.set_level(logging.INFO, logger="scan_target_leakage")
    _, issues, aggregates = TargetLeakageScan.scan(snapshot=snapshot)
    assert list(issues["feature"]) == ["tier_code"]
    assert list(aggregates["total_issues_tested"]) == [3] and list(aggregates["issues_found"]) == [1]
    assert any("visits" in r.getMessage() and "no category stands apart from all the others" in r.getMessage()
               for r in caplog.records if r.name == "scan_target_leakage")
