"""A new user's root-cause scans: planted segments found by the five snapshot RCA scans with
their defaults, stored on a real library database file, and nothing raised on clean data."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset, SimplePandasDataset
from pellar_navlet.core.projects import open as open_project

from project_records import rows
from text_columns import is_text



@pytest.fixture
def project(library_file):
    return open_project("root causes")


def simple(frame, target, name):
    features = list(frame.columns)
    categorical = [c for c in features if is_text(frame[c])]
    return SimplePandasDataset(x_train=frame, y_train=target, feature_names=features,
                               categorical_features=categorical,
                               continuous_features=[f for f in features if f not in categorical],
                               target_name=target.name, name=name)


def drift_pair(rows_, seed, plant=None):
    rng = np.random.default_rng(seed)

    def frame():
        return pd.DataFrame({"a": rng.normal(0, 1, rows_), "b": rng.uniform(0, 1, rows_),
                             "c": rng.choice(["x", "y", "z"], rows_).astype(object),
                             "d": rng.choice(["p", "q"], rows_).astype(object)})

    base, comparison = frame(), frame()
    share = np.where(comparison["d"] == "p", 0.2, 0.8)
    if plant == "feature":
        comparison.loc[(comparison["b"] > 0.8) & (comparison["c"] == "x"), "a"] += 4.0
    if plant == "target":
        share = np.where(comparison["b"] > 0.7, 0.95, share)
    if plant == "concept":
        share = np.where(comparison["b"] > 0.75, 1.0 - share, share)
    base_target = (rng.uniform(0, 1, rows_) < np.where(base["d"] == "p", 0.2, 0.8)).astype(int)
    comparison_target = (rng.uniform(0, 1, rows_) < share).astype(int)
    return (simple(base, pd.Series(base_target, name="t"), "reference"),
            simple(comparison, pd.Series(comparison_target, name="t"), "current"))


def segment_rules(segments, issues):
    by_name = dict(zip(segments["name"], segments["business_rule"]))
    return [by_name[s] for s in issues["segment"]]


def test_feature_target_and_concept_drift_scans_find_their_planted_regions(library_file, project):
    base, comparison = drift_pair(4000, 0, "feature")
    snapshot = project.snapshots.create(name="feature", dataset=base, comparison_dataset=comparison, model=None)
    segments, issues, aggregates = snapshot.scan_drift_metrics_rca(features=["a"])
    above = issues[issues["name"] == "feature_drift_RCA_above_threshold"]
    assert len(above) and all("`b`" in r or "`c`" in r for r in segment_rules(segments, above))
    assert set(aggregates["name"]) >= {"feature_drift_RCA_above_threshold", "feature_drift_RCA_below_threshold"}

    base, comparison = drift_pair(4000, 1, "target")
    snapshot = project.snapshots.create(name="target", dataset=base, comparison_dataset=comparison, model=None)
    segments, issues, _ = snapshot.scan_target_drift_metrics_rca(drift_measures=["psi", "jensen_shannon"])
    assert len(issues) and any("`b`" in r for r in segment_rules(segments, issues))

    base, comparison = drift_pair(4000, 2, "concept")
    snapshot = project.snapshots.create(name="concept", dataset=base, comparison_dataset=comparison, model=None)
    segments, issues, _ = snapshot.scan_concept_drift_metrics_rca(features=["d"])
    assert len(issues) and any("`b`" in r for r in segment_rules(segments, issues))
    assert len(rows(library_file, "scan")) == 3


def test_clean_data_raises_no_drift_issue(project):
    base, comparison = drift_pair(20_000, 8)
    snapshot = project.snapshots.create(name="clean", dataset=base, comparison_dataset=comparison, model=None)
    _, issues, _ = snapshot.scan_target_drift_metrics_rca()
    assert len(issues) == 0
    _, issues, _ = snapshot.scan_concept_drift_metrics_rca(features=["d"])
    assert len(issues) == 0
    _, issues, _ = snapshot.scan_drift_metrics_rca(features=["a"], drift_measures=["psi", "jensen_shannon"],
                                                   minimum_segment_size=2000)
    assert len(issues) == 0


def lending(rows_=3000, seed=3, wrong_group=True, unfair=True):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"income": rng.normal(50, 15, rows_), "age": rng.integers(18, 80, rows_).astype(float),
                          "region": rng.choice([0, 1, 2], rows_)})
    sex = rng.choice(["M", "F"], rows_)
    label = (frame["income"] + rng.normal(0, 5, rows_) > 50).astype(int).to_numpy()
    prediction = (frame["income"] > 50).astype(int).to_numpy(copy=True)
    if wrong_group:
        flip = (frame["region"] == 2).to_numpy() & (frame["age"] > 60).to_numpy() & (rng.uniform(0, 1, rows_) < 0.7)
        prediction[flip] = 1 - prediction[flip]
    if unfair:
        prediction[(sex == "F") & (frame["region"] == 1).to_numpy()] = 0
    parts = {}
    cut = [0, rows_ // 2, 3 * rows_ // 4, rows_]
    for key, (lo, hi) in zip(("train", "valid", "test"), zip(cut, cut[1:])):
        parts[f"x_{key}"] = frame.iloc[lo:hi].reset_index(drop=True)
        parts[f"y_{key}"] = pd.Series(label[lo:hi], name="paid")
        parts[f"protected_{key}"] = pd.Series(sex[lo:hi], name="sex")
        parts[f"prediction_{key}"] = pd.Series(prediction[lo:hi], name="predicted")
    col = {"features_col": ["income", "age", "region"], "cat_col": ["region"], "cont_col": ["income", "age"]}
    return BiasPandasDataset(**parts, col=col, target_name="paid", prediction_name="predicted", name="lending")


PARAMS = BiasParams(protected="sex", privileged=["M"], unprivileged=["F"], positive_outcome_label=1,
                    negative_outcome_label=0)


def test_accuracy_and_bias_scans_find_the_wrong_and_the_unfair_group(project):
    snapshot = project.snapshots.create(name="metrics", dataset=lending(), model=None, bias_params=PARAMS)
    segments, issues, aggregates = snapshot.scan_accuracy_metrics_rca(metric_filter=["accuracy"],
                                                                      thresholds={"accuracy": (0.6, 1.0)})
    rules = segment_rules(segments, issues)
    assert rules and any("`age`" in r and "`region`" in r for r in rules)
    assert list(aggregates["name"]) == ["accuracy_RCA_below_threshold"]
    segments, issues, _ = snapshot.scan_bias_metrics_rca(metric_filter=["demographic_parity"],
                                                         thresholds={"demographic_parity": (0.0, 0.3)})
    assert any("`region`" in r for r in segment_rules(segments, issues))
    fair = project.snapshots.create(name="fair", dataset=lending(20_000, wrong_group=False, unfair=False), model=None,
                                    bias_params=PARAMS)
    _, issues, _ = fair.scan_bias_metrics_rca(metric_filter=["demographic_parity"],
                                              thresholds={"demographic_parity": (0.0, 0.3)})
    assert len(issues) == 0


def test_the_bias_scan_refuses_to_search_without_thresholds(library_file, project):
    snapshot = project.snapshots.create(name="no thresholds", dataset=lending(600), model=None, bias_params=PARAMS)
    with pytest.raises(ValueError, match="^scan_bias_metrics_rca needs thresholds"):
        snapshot.scan_bias_metrics_rca()
    assert rows(library_file, "scan") == []


def test_a_bias_metric_the_thresholds_do_not_name_is_searched_at_the_bias_scans_default(project):
    """Only demographic parity named: the true-positive gap of the unfair region is still searched,
    at the bias scan's (0.0, 0.1), not at an interval a gap of rates never leaves."""
    snapshot = project.snapshots.create(name="unnamed", dataset=lending(20_000), model=None, bias_params=PARAMS)
    _, issues, aggregates = snapshot.scan_bias_metrics_rca(
        metric_filter=["demographic_parity", "equal_odds_tpr"], thresholds={"demographic_parity": (0.0, 0.3)})
    thresholds = dict(zip(aggregates["name"], aggregates["threshold"]))
    assert thresholds["demographic_parity_RCA_above_threshold"] == (0.0, 0.3)
    assert tuple(thresholds["equal_odds_tpr_RCA_above_threshold"]) == (0.0, 0.1)
    assert "equal_odds_tpr_RCA_above_threshold" in set(issues["name"])
