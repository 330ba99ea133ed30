"""The leakage scans on ordinary tables with empty cells (texts, dates, nullable integers,
categories, floats): each feature is measured on the rows where it and the target, or the
protected attribute, both hold a value. A copy of the target with a few gaps is found with the
value scipy gives on those rows; noise with the same gaps is not."""

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core import measures
from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.datasets.pandas import BiasPandasDataset, SimplePandasDataset
from pellar_navlet.core.measures import measures as correlation
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans.leakage_scans import (
    DemographicLeakageScan,
    TargetLeakageScan,
    calculate_feature_target_correlation_measures,
)

ROWS = 4000
CATEGORICAL = ["city", "plan", "month"]


def with_gaps(values, rng, share, empty):
    """`values` (a Series) with `share` of its cells set to `empty`."""
    values = values.copy()
    values[rng.choice(len(values), int(len(values) * share), replace=False)] = empty
    return values


def spend_table(planted, seed):
    """Customers' spend (the target) beside text, category, date, nullable integer and float
    columns with gaps; planted: a float copy of the spend with 5% NaN and an Int64 copy with gaps."""
    rng = np.random.default_rng(seed)
    spend = pd.Series(rng.integers(100, 1000, ROWS).astype(float))
    months = pd.date_range("2024-01-01", periods=12, freq="MS")
    frame = pd.DataFrame({
        "city": with_gaps(pd.Series(rng.choice(["north", "south", "east"], ROWS), dtype=object), rng, 0.05, None),
        "plan": pd.Categorical(with_gaps(pd.Series(rng.choice(["basic", "plus", "pro"], ROWS)), rng, 0.05, None)),
        "month": with_gaps(pd.Series(months[rng.integers(0, 12, ROWS)]), rng, 0.05, pd.NaT),
        "visits": with_gaps(pd.Series(pd.array(rng.integers(0, 30, ROWS), dtype="Int64")), rng, 0.05, pd.NA),
        "noise": with_gaps(pd.Series(rng.normal(0, 1, ROWS)), rng, 0.05, np.nan),
    })
    copy = spend * 2 + rng.normal(0, 1, ROWS) if planted else pd.Series(rng.normal(500, 100, ROWS))
    units = spend + rng.integers(-5, 6, ROWS) if planted else pd.Series(rng.integers(100, 1000, ROWS))
    frame["spend_copy"] = with_gaps(copy, rng, 0.05, np.nan)
    frame["spend_units"] = with_gaps(pd.Series(pd.array(units.astype(int), dtype="Int64")), rng, 0.05, pd.NA)
    frame["spend"] = spend
    return frame


def from_one_frame(frame):
    return SimpleDatasetBuilder.dataset(features=frame, label="spend", cat_col=CATEGORICAL)


def from_parts(frame):
    features = frame.drop(columns="spend")
    names = list(features.columns)
    return SimplePandasDataset(x_train=features, y_train=frame.spend, feature_names=names,
                               categorical_features=CATEGORICAL,
                               continuous_features=[n for n in names if n not in CATEGORICAL],
                               target_name="spend", target_categorical=False, name="parts")


def complete_pearson(x, y):
    pairs = pd.concat([x.astype(float), y.astype(float)], axis=1).dropna()
    return stats.pearsonr(pairs.iloc[:, 0], pairs.iloc[:, 1])[0]


@pytest.mark.parametrize("build", [from_one_frame, from_parts], ids=["one frame", "parts"])
class TestTargetLeakageWithGaps:
    def test_copies_of_the_target_with_gaps_are_reported_with_the_complete_pairs_value(self, build):
        dataset = build(spend_table(True, 0))
        result = TargetLeakageScan.execute(snapshot=Holder(dataset))
        found = {issue.feature: issue.measure_value for issue in result.issues}
        assert sorted(found) == ["spend_copy", "spend_units"]
        for feature, value in found.items():
            expected = complete_pearson(dataset.feature_training(feature), dataset.target_training)
            assert value == pytest.approx(expected, rel=1e-9, abs=1e-12)
        # Every feature is counted once, on the aggregate of its measure.
        assert sum(a.total_issues_tested for a in result.aggregate_issues) == len(dataset.feature_names)

    def test_noise_with_the_same_gaps_reports_nothing(self, build):
        result = TargetLeakageScan.execute(snapshot=Holder(build(spend_table(False, 1))))
        assert result.issues == []
        assert sum(a.issues_found for a in result.aggregate_issues) == 0


class Holder:
    """The fields a scan reads of a snapshot."""

    def __init__(self, dataset):
        self.dataset = dataset
        self.comparison_dataset = None


def test_a_new_user_sees_the_leak_through_a_snapshot(library_file):
    project = open_project("gaps")
    planted = project.snapshots.create(name="planted", dataset=from_one_frame(spend_table(True, 0)), model=None)
    _, issues, _ = planted.scan_target_leakage()
    assert sorted(issues.feature) == ["spend_copy", "spend_units"]
    control = project.snapshots.create(name="control", dataset=from_one_frame(spend_table(False, 1)), model=None)
    _, issues, aggregates = control.scan_target_leakage()
    assert len(issues) == 0 and aggregates.issues_found.sum() == 0


@pytest.mark.parametrize("planted, flagged", [(True, ["churn_score"]), (False, [])])
def test_a_binary_target_measures_the_complete_pairs_by_point_biserial(planted, flagged):
    rng = np.random.default_rng(3)
    churned = pd.Series(rng.integers(0, 2, ROWS))
    score = churned + rng.normal(0, 0.05, ROWS) if planted else pd.Series(rng.normal(0, 1, ROWS))
    frame = pd.DataFrame({"churn_score": with_gaps(score, rng, 0.05, np.nan),
                          "city": with_gaps(pd.Series(rng.choice(["a", "b", "c"], ROWS), dtype=object), rng, 0.05,
                                            None)})
    dataset = SimplePandasDataset(x_train=frame, y_train=churned.rename("churned"),
                                  feature_names=["churn_score", "city"], categorical_features=["city"],
                                  continuous_features=["churn_score"], target_name="churned",
                                  target_categorical=True, name="churn")
    result = TargetLeakageScan.execute(snapshot=Holder(dataset))
    assert [issue.feature for issue in result.issues] == flagged
    name, measured = calculate_feature_target_correlation_measures(
        snapshot=Holder(dataset), measures=TargetLeakageScan.validate_correlation_measures(),
        is_target_binary=True)["churn_score"]
    pairs = pd.concat([churned, frame.churn_score], axis=1).dropna()
    assert name == "pointbiserial"
    assert measured == pytest.approx(stats.pointbiserialr(pairs.iloc[:, 0], pairs.iloc[:, 1])[0], rel=1e-9)


def bias_table(planted, seed):
    """Heights beside a protected attribute with gaps; planted: height a proxy of the attribute."""
    rng = np.random.default_rng(seed)
    sex = pd.Series(rng.integers(0, 2, ROWS)).astype(float)
    height = sex * 15 + rng.normal(165, 1, ROWS) if planted else pd.Series(rng.normal(170, 8, ROWS))
    frame = pd.DataFrame({"height": with_gaps(height, rng, 0.05, np.nan),
                          "visits": with_gaps(pd.Series(pd.array(rng.integers(0, 9, ROWS), dtype="Int64")), rng,
                                              0.05, pd.NA),
                          "city": with_gaps(pd.Series(rng.choice(["a", "b", "c"], ROWS), dtype=object), rng, 0.05,
                                            None)})
    protected = with_gaps(sex, rng, 0.05, np.nan).rename("sex")
    return frame, protected, pd.Series(rng.integers(0, 2, ROWS), name="y")


@pytest.mark.parametrize("planted, flagged", [(True, ["height"]), (False, [])])
def test_demographic_leakage_measures_the_rows_where_the_protected_attribute_is_known(planted, flagged):
    frame, protected, target = bias_table(planted, 5)
    dataset = BiasPandasDataset(x_train=frame, y_train=target, protected_train=protected,
                                col={"features_col": list(frame.columns), "cat_col": ["city"],
                                     "cont_col": ["height", "visits"]},
                                target_name="y", name="bias")
    result = DemographicLeakageScan.execute(snapshot=Holder(dataset))
    assert [issue.feature for issue in result.issues] == flagged
    if planted:
        pairs = pd.concat([protected, frame.height], axis=1).dropna()
        expected = measures.rankbiserial(pairs.sex, pairs.height).value
        # The same value from scipy: the rank-biserial of the first category met against the other.
        first = pairs.sex.iloc[0]
        a, b = pairs.height[pairs.sex == first], pairs.height[pairs.sex != first]
        u = stats.mannwhitneyu(a, b).statistic
        assert expected == pytest.approx(2 * u / (len(a) * len(b)) - 1, rel=1e-9)
        assert result.issues[0].measure_value == pytest.approx(expected, rel=1e-12)


def test_the_leakage_pipeline_scan_finds_copies_with_gaps(library_file):
    params = BiasParams(protected="sex", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                        negative_outcome_label=0)
    project = open_project("pipeline gaps")
    for planted in (True, False):
        rng = np.random.default_rng(7)
        sex = rng.integers(0, 2, ROWS)
        frame = pd.DataFrame({"income": rng.normal(50, 15, ROWS).round(2), "sex": sex,
                              "visits": with_gaps(pd.Series(pd.array(rng.integers(0, 9, ROWS), dtype="Int64")), rng,
                                                  0.05, pd.NA)})
        frame["approved"] = ((frame.income + rng.normal(0, 10, ROWS)) > 50).astype(int)
        code = frame.approved * 10 + rng.integers(0, 3, ROWS) if planted else pd.Series(rng.integers(0, 13, ROWS))
        frame["code"] = with_gaps(code.astype(float), rng, 0.05, np.nan)
        height = pd.Series(sex * 15 + rng.normal(165, 1, ROWS) if planted else rng.normal(170, 8, ROWS))
        frame["height"] = with_gaps(height, rng, 0.05, np.nan)
        dataset = BiasDatasetBuilder.dataset(features=frame, label="approved", bias_params=params)
        snapshot = project.snapshots.create(name=str(planted), dataset=dataset, bias_params=params, model=None)
        _, issues, aggregates = snapshot.scan_leakage()
        found = set(zip(issues.get("name", []), issues.get("feature", [])))
        expected = {("target_leakage_issue", "code"), ("demographic_leakage_issue", "height")}
        assert found == (expected if planted else set())
        assert list(aggregates.total_issues_tested) == [len(dataset.feature_names)] * 2


def test_a_registered_measure_receives_complete_pairs_and_a_direct_call_still_answers_nan():
    seen = []

    def complete_only(x, y):
        seen.append(bool(pd.isna(pd.Series(x)).any() or pd.isna(pd.Series(y)).any()))
        return float(np.corrcoef(np.asarray(x, dtype=float), np.asarray(y, dtype=float))[0][1])

    registry = measures.CORRELATION_MEASURES
    saved = list(registry)
    try:
        correlation.correlation_measure(complete_only)
        dataset = from_one_frame(spend_table(True, 0))
        result = TargetLeakageScan.execute(snapshot=Holder(dataset), continuous_continuous_measure="complete_only")
        assert seen and not any(seen)
        assert {"spend_copy", "spend_units"} <= {issue.feature for issue in result.issues}
    finally:
        registry[:] = saved
    assert np.isnan(measures.pearsons([1.0, 2.0, np.nan, 4.0], [2.0, 4.0, 6.0, 8.0]).value)


def test_a_feature_with_fewer_than_two_complete_pairs_is_tested_without_an_issue():
    rng = np.random.default_rng(11)
    spend = pd.Series(rng.normal(100, 10, 50), name="spend")
    lonely = pd.Series(np.nan, index=spend.index)
    lonely[3] = 1.0
    frame = pd.DataFrame({"lonely": lonely, "copy": spend * 3})
    dataset = SimplePandasDataset(x_train=frame, y_train=spend, feature_names=["lonely", "copy"],
                                  categorical_features=[], continuous_features=["lonely", "copy"],
                                  target_name="spend", target_categorical=False, name="lonely")
    result = TargetLeakageScan.execute(snapshot=Holder(dataset))
    assert [issue.feature for issue in result.issues] == ["copy"]
    assert result.aggregate_issues[0].total_issues_tested == 2
