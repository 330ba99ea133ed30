"""The five root-cause segment pipelines, tried as a new user would, and their bookkeeping."""

import logging
import re
import threading

import numpy as np
import pandas as pd
import pytest
from scipy.spatial.distance import jensenshannon
from sklearn.metrics import accuracy_score, recall_score

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset, SimplePandasDataset
from pellar_navlet.core.issues.issues import IssueAggregate
from pellar_navlet.core.measures.drift_measures import (
    CONCEPT_DRIFT_MEASURES,
    DRIFT_MEASURES,
    DriftMeasure,
    jensen_shannon,
    psi,
)
from pellar_navlet.core.metrics.accuracy import ACCURACY_METRICS_REGISTRY
from pellar_navlet.core.pipelines import (
    IdentifyAccuracyMetricIssuesRCA,
    IdentifyBiasMetricIssuesRCA,
    IdentifyConceptDriftIssuesRCA,
    IdentifyFeatureDriftIssuesRCA,
    IdentifyTargetDriftIssuesRCA,
)
from pellar_navlet.core.pipelines.identify_metric_issues_rca_pipeline import (
    AccuracyMetricsSegmentsStep,
    BiasMetricsSegmentsStep,
)
from pellar_navlet.core.pipelines.identify_rca_concept_drift_pipeline import RCAConceptDriftSegmentsStep
from pellar_navlet.core.pipelines.identify_rca_drift_pipeline import (
    RCAFeatureDriftSegmentsStep,
    RCATargetDriftSegmentsStep,
)
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.pipelines.pipeline_steps.utils import update_segments

# KS p-values of unequal samples fall back from the exact method with a warning.


def dataset(frame, target, name, categorical=(), target_categorical=True):
    features = list(frame.columns)
    return SimplePandasDataset(x_train=frame, y_train=target, feature_names=features,
                               categorical_features=list(categorical),
                               continuous_features=[f for f in features if f not in categorical],
                               target_name=target.name, name=name, target_categorical=target_categorical)


def drift_pair(n=4000, seed=0, plant=True, target_shift=False, relation_swap=False):
    """Base and comparison rows; planted: feature `a` jumps where b > 0.8 and c == "x"."""
    rng = np.random.default_rng(seed)

    def frame():
        return pd.DataFrame({"a": rng.normal(0, 1, n), "b": rng.uniform(0, 1, n), "c": rng.choice(["x", "y", "z"], n),
                             "d": rng.choice(["p", "q"], n)})

    base, comparison = frame(), frame()
    if plant:
        region = (comparison["b"] > 0.8) & (comparison["c"] == "x")
        comparison.loc[region, "a"] += 4.0
    base_target = (rng.uniform(0, 1, n) < np.where(base["d"] == "p", 0.2, 0.8)).astype(int)
    share = np.where(comparison["d"] == "p", 0.2, 0.8)
    if target_shift:
        share = np.where(comparison["b"] > 0.7, 0.95, share)
    if relation_swap:
        share = np.where(comparison["b"] > 0.75, 1.0 - share, share)
    comparison_target = (rng.uniform(0, 1, n) < share).astype(int)
    return (dataset(base, pd.Series(base_target, name="t"), "base", ["c", "d"]),
            dataset(comparison, pd.Series(comparison_target, name="t"), "comparison", ["c", "d"]))


# The snapshot operations' defaults: the upper (drifted) side, (0.0, 0.2), every measure.
SNAPSHOT_DRIFT = dict(ignore_lower_threshold=True, ignore_upper_threshold=False, threshold_lower=0.0,
                      threshold_upper=0.2)


def rules(pipeline):
    by_name = {s.name: s.business_rule for s in pipeline.get_segments()}
    return [(issue.name, by_name[issue.segment]) for issue in pipeline.get_issues_output()]


# ---------------------------------------------------------------- planted segments

def test_feature_drift_rca_finds_the_drifted_region_of_two_features():
    base, comparison = drift_pair()
    pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                             drift_measures=list(DRIFT_MEASURES), features=["a"], **SNAPSHOT_DRIFT)
    pipeline.run()
    issues = pipeline.get_issues_output()
    assert {i.measure.__name__ for i in issues} == {"psi", "jensen_shannon", "kolmogorov_smirnov"}
    frame = base.features
    masks = {s.name: np.asarray(s.mask) for s in pipeline.get_segments()}
    for issue in issues:
        if issue.measure.__name__ == "kolmogorov_smirnov":
            continue
        # Every segment found lies in the drifted region: high b, or category x.
        mask = masks[issue.segment]
        inside = max(np.mean(frame["b"].to_numpy()[mask] > 0.8), np.mean(frame["c"].to_numpy()[mask] == "x"))
        assert inside > 0.9 and mask.sum() >= pipeline.min_segment_size, issue.segment
    # KS is searched below its own level (p-values fall with drift).
    ks = [i for i in issues if i.measure.__name__ == "kolmogorov_smirnov"]
    assert all(i.name == "feature_drift_RCA_below_threshold" and i.measure_value < 0.05 for i in ks)
    assert all(i.name == "feature_drift_RCA_above_threshold" and i.measure_value > 0.2 for i in issues if i not in ks)
    # Scores are the measures' on each segment's rows: JS against scipy.
    from pellar_navlet.core.datasets.utils import calculate_histogram_bin_breakpoints

    edges = calculate_histogram_bin_breakpoints(base, comparison, "a")
    other = comparison.features
    for issue in issues:
        if issue.measure is not jensen_shannon:
            continue
        segment = [s for s in pipeline.get_segments() if s.name == issue.segment][0]
        rows = segment_rows(other, segment.business_rule)
        b = frame["a"].to_numpy()[masks[issue.segment]]
        c = other["a"].to_numpy()[rows]
        p = np.histogram(b, bins=edges)[0] / len(b)
        q = np.histogram(c, bins=edges)[0] / len(c)
        assert issue.measure_value == pytest.approx(jensenshannon(q, p), abs=1e-9)


def segment_rows(frame, rule):
    """The rows of `frame` a simple rule selects (conjunctions of <=, <, >, ==)."""
    keep = np.ones(len(frame), bool)
    for clause in rule.split(" and "):
        parts = clause.replace("`", "").split()
        if len(parts) == 5:  # lo < col <= hi
            lo, _, col, _, hi = parts
            keep &= (frame[col] > float(lo)).to_numpy() & (frame[col] <= float(hi)).to_numpy()
        else:
            col, op, value = parts[0], parts[1], " ".join(parts[2:]).strip("'\"")
            values = frame[col].to_numpy()
            if op == "==":
                keep &= values.astype(str) == value
            elif op == "!=":
                keep &= values.astype(str) != value
            elif op == "<=":
                keep &= values <= float(value)
            else:
                keep &= values > float(value)
    return keep


def test_feature_drift_rca_over_infinite_cells_reports_the_measures_of_each_segments_rows():
    # +inf in the drifted region of the comparison, -inf there in the base: the scan's edges
    # are those of the finite values and the infinities fall in the outer bins, in the search
    # as in the measure on a segment's rows.
    from pellar_navlet.core import calculation_handlers as handlers
    from pellar_navlet.core.calculation_handlers import default_histogram_handler
    from pellar_navlet.core.datasets.utils import calculate_histogram_bin_breakpoints

    base, comparison = drift_pair(n=2000)
    b, c = base.features.copy(), comparison.features.copy()
    region = np.flatnonzero(((c["b"] > 0.8) & (c["c"] == "x")).to_numpy())
    c.loc[region[:15], "a"] = np.inf
    b.loc[region[:5], "a"] = -np.inf
    target = pd.Series(np.zeros(len(b), int), name="t")
    base, comparison = dataset(b, target, "base", ["c", "d"]), dataset(c, target, "comparison", ["c", "d"])

    def found():
        pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                                 drift_measures=[psi, jensen_shannon], features=["a"], **SNAPSHOT_DRIFT)
        pipeline.run()
        segments = {s.name: s for s in pipeline.get_segments()}
        return segments, [(i.segment, i.measure, i.measure_value) for i in pipeline.get_issues_output()]

    segments, issues = found()
    assert issues
    edges = calculate_histogram_bin_breakpoints(base, comparison, "a")

    def shares(values):
        counts = np.histogram(values[np.isfinite(values)], bins=edges)[0]
        counts[0] += np.sum(values == -np.inf)
        counts[-1] += np.sum(values == np.inf)
        return counts / np.sum(~np.isnan(values))

    for name, measure, value in issues:
        rule = segments[name].business_rule
        rows = np.ones(len(c), bool) if rule == "all" else segment_rows(c, rule)
        p, q = shares(b["a"].to_numpy()[np.asarray(segments[name].mask)]), shares(c["a"].to_numpy()[rows])
        if measure is jensen_shannon:
            reference = jensenshannon(p, q)
        else:  # an empty bin's share is read as 0.0001
            p, q = np.where(p == 0, 0.0001, p), np.where(q == 0, 0.0001, q)
            reference = np.sum((p - q) * np.log(p / q))
        assert value == pytest.approx(reference, rel=1e-9), (name, measure.__name__)
    # Scoring every candidate through the measure (a handler of the user's for arrays) finds the same.
    handlers.register_histogram_handler(np.ndarray, lambda *a, **k: default_histogram_handler(*a, **k))
    try:
        measured_segments, measured_issues = found()
    finally:
        handlers.register_histogram_handler(np.ndarray, default_histogram_handler)
    assert measured_issues == issues
    assert [s.business_rule for s in measured_segments.values()] == [s.business_rule for s in segments.values()]


@pytest.mark.parametrize("cls, measures, extra, rows", [
    (IdentifyFeatureDriftIssuesRCA, [psi, jensen_shannon], {"features": ["a"]}, 100_000),
    (IdentifyTargetDriftIssuesRCA, DRIFT_MEASURES, {}, 20_000),
    (IdentifyConceptDriftIssuesRCA, CONCEPT_DRIFT_MEASURES, {"features": ["d"]}, 20_000),
])
def test_a_clean_control_raises_no_issue(cls, measures, extra, rows):
    # Segments of 2% of the rows must hold enough rows for the binned measures' noise to stay
    # below their thresholds.
    base, comparison = drift_pair(plant=False, seed=8, n=rows)
    pipeline = cls(base_dataset=base, comparison_dataset=comparison, drift_measures=list(measures), **SNAPSHOT_DRIFT,
                   **extra)
    pipeline.run()
    assert pipeline.get_issues_output() == [], rules(pipeline)


def test_target_drift_rca_finds_the_shifted_target_share():
    base, comparison = drift_pair(plant=False, target_shift=True)
    pipeline = IdentifyTargetDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                            drift_measures=[psi], **SNAPSHOT_DRIFT)
    pipeline.run()
    found = rules(pipeline)
    assert found and all(name == "target_drift_RCA_above_threshold" for name, _ in found)
    assert any("`b`" in rule for _, rule in found)
    (aggregate,) = pipeline.get_aggregate_issues()
    assert aggregate.features == {"t"} and aggregate.issues_found == len(found)


def test_concept_drift_rca_finds_the_region_whose_relation_changes():
    base, comparison = drift_pair(plant=False, relation_swap=True)
    pipeline = IdentifyConceptDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                             drift_measures=list(CONCEPT_DRIFT_MEASURES), features=["d"],
                                             **SNAPSHOT_DRIFT)
    pipeline.run()
    found = rules(pipeline)
    assert found and all(name == "concept_drift_RCA_above_threshold" for name, _ in found)
    assert any("`b`" in rule for _, rule in found)
    assert {i.measure.__name__ for i in pipeline.get_issues_output()} == {
        m.__name__ for m in CONCEPT_DRIFT_MEASURES}


FEATURES = ["income", "age", "region"]


def lending(n=3000, seed=3, wrong_group=True, unfair=True):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"income": rng.normal(50, 15, n), "age": rng.integers(18, 80, n).astype(float),
                          "region": rng.choice([0, 1, 2], n)})
    sex = rng.choice(["M", "F"], n)
    label = (frame["income"] + rng.normal(0, 5, n) > 50).astype(int).to_numpy()
    prediction = (frame["income"] > 50).astype(int).to_numpy(copy=True)
    if wrong_group:
        # The model is wrong on most of region 2 with a high age.
        group = (frame["region"] == 2).to_numpy() & (frame["age"] > 60).to_numpy()
        flip = group & (rng.uniform(0, 1, n) < 0.7)
        prediction[flip] = 1 - prediction[flip]
    if unfair:
        # Women of region 1 are refused whatever their income.
        prediction[(sex == "F") & (frame["region"] == 1).to_numpy()] = 0
    parts = {}
    cut = [0, n // 2, 3 * n // 4, n]
    for key, (lo, hi) in zip(("train", "valid", "test"), zip(cut, cut[1:])):
        parts[f"x_{key}"] = frame.iloc[lo:hi].reset_index(drop=True)
        parts[f"y_{key}"] = pd.Series(label[lo:hi], name="paid")
        parts[f"protected_{key}"] = pd.Series(sex[lo:hi])
        parts[f"prediction_{key}"] = pd.Series(prediction[lo:hi])
    col = {"features_col": FEATURES, "cat_col": ["region"], "cont_col": ["income", "age"]}
    return BiasPandasDataset(**parts, col=col, target_name="paid", prediction_name="predicted", name="lending")


PARAMS = BiasParams(protected="sex", privileged=["M"], unprivileged=["F"], positive_outcome_label=1,
                    negative_outcome_label=0)


def test_accuracy_rca_finds_the_group_where_the_model_is_wrong():
    data = lending()
    pipeline = IdentifyAccuracyMetricIssuesRCA(dataset=data, bias_params=PARAMS, threshold_lookup={"accuracy": (0.6, 1.0)},
                                               metric_filter=["accuracy"])
    pipeline.run()
    found = rules(pipeline)
    assert found and all(name == "accuracy_RCA_below_threshold" for name, _ in found)
    assert any("`age`" in rule and "`region`" in rule for _, rule in found), found
    x = data.features_validation
    truth = np.asarray(data.target_validation)
    pred = np.asarray(data.prediction_validation).ravel()
    masks = {s.name: np.asarray(s.mask) for s in pipeline.get_segments()}
    for issue in pipeline.get_issues_output():
        mask = masks[issue.segment]
        assert issue.metric_value == pytest.approx(accuracy_score(truth[mask], pred[mask]), abs=1e-12)
        assert issue.metric_value < 0.6
    assert len(x) == len(truth)


def test_true_positive_rate_segments_match_scikit_learn():
    # The whole table's rate, 0.665 on 400 positives, is below 0.75 beyond chance (below 0.7 it
    # is within chance, and no finding).
    data = lending()
    pipeline = IdentifyAccuracyMetricIssuesRCA(dataset=data, bias_params=PARAMS, metric_filter=["true_pos_rate"],
                                               threshold_lookup={"true_pos_rate": (0.75, 1.0)})
    pipeline.run()
    truth = np.asarray(data.target_validation)
    pred = np.asarray(data.prediction_validation).ravel()
    checked = 0
    for segment in pipeline.get_segments():
        mask = np.asarray(segment.mask)
        if (truth[mask] == 1).sum() == 0:
            continue
        issue = [i for i in pipeline.get_issues_output() if i.segment == segment.name]
        for i in issue:
            assert i.metric_value == pytest.approx(recall_score(truth[mask], pred[mask], pos_label=1), abs=1e-12)
            checked += 1
    assert checked > 0


def test_bias_rca_finds_the_group_treated_unfairly_and_nothing_when_fair():
    pipeline = IdentifyBiasMetricIssuesRCA(dataset=lending(wrong_group=False), bias_params=PARAMS,
                                           ignore_lower_threshold=True, ignore_upper_threshold=False,
                                           threshold_lookup={"demographic_parity": (0.0, 0.3)},
                                           metric_filter=["demographic_parity"])
    pipeline.run()
    found = rules(pipeline)
    assert found and any("`region`" in rule and "1" in rule for _, rule in found), found
    fair = IdentifyBiasMetricIssuesRCA(dataset=lending(n=20_000, wrong_group=False, unfair=False), bias_params=PARAMS,
                                       ignore_lower_threshold=True, ignore_upper_threshold=False,
                                       threshold_lookup={"demographic_parity": (0.0, 0.3)},
                                       metric_filter=["demographic_parity"])
    fair.run()
    assert fair.get_issues_output() == []


# ---------------------------------------------------------------- construction

@pytest.mark.parametrize("cls, step", [
    (IdentifyFeatureDriftIssuesRCA, "RCAFeatureDriftSegmentsStep"),
    (IdentifyTargetDriftIssuesRCA, "RCATargetDriftSegmentsStep"),
    (IdentifyConceptDriftIssuesRCA, "RCAConceptDriftSegmentsStep"),
])
def test_drift_pipelines_need_both_datasets_and_one_side(cls, step):
    base, comparison = drift_pair(n=50)
    with pytest.raises(ValueError, match=f"^A {step} object needs base and comparison dataset object to read data"):
        cls(base_dataset=base)
    with pytest.raises(ValueError, match="^Both thresholds cannot be ignored.$"):
        cls(base_dataset=base, comparison_dataset=comparison, ignore_lower_threshold=True,
            ignore_upper_threshold=True)


def test_metric_steps_refuse_missing_parts_with_full_sentences():
    data = lending(n=200)
    with pytest.raises(ValueError, match="^A AccuracyMetricsSegmentsStep object needs a Dataset object"):
        IdentifyAccuracyMetricIssuesRCA(dataset=None, min_segment_size=3)
    with pytest.raises(ValueError, match="^A BiasMetricsSegmentsStep object needs a Dataset object"):
        BiasMetricsSegmentsStep(model=None, dataset=None)
    with pytest.raises(ValueError, match="^Both thresholds cannot be ignored.$"):
        AccuracyMetricsSegmentsStep(model=None, dataset=data, ignore_lower=True, ignore_upper=True)
    with pytest.raises(ValueError, match="^A BiasMetricsSegmentsStep object needs bias parameters .*\\.$"):
        BiasMetricsSegmentsStep(model=None, dataset=data)


@pytest.mark.parametrize("rows, expected", [(1000, 20), (51, 2), (50, 1), (1, 1)])
def test_default_minimum_sizes_are_two_percent_rounded_up(rows, expected):
    base, comparison = drift_pair(n=rows)
    feature = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison)
    assert feature.min_segment_size == float(expected)
    concept = IdentifyConceptDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison)
    assert concept.min_segment_size == expected
    assert RCATargetDriftSegmentsStep(base, comparison).group_threshold == expected
    kept = IdentifyConceptDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison, min_segment_size=0)
    assert kept.min_segment_size == 0


def test_names_types_stores_and_duplicate_keywords():
    base, comparison = drift_pair(n=100)
    pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison)
    assert pipeline.name.startswith("IdentifyFeatureDriftPipeline") and len(pipeline.name) == len(
        "IdentifyFeatureDriftPipeline") + 4
    data = lending(n=200)
    metric = IdentifyAccuracyMetricIssuesRCA(dataset=data, bias_params=PARAMS)
    assert metric.name.startswith("AccuracyMetricsIssuePipeline")
    assert metric.store.model is None and metric.store.dataset is data and metric.store.bias_params is PARAMS
    with pytest.raises(TypeError, match="steps"):
        IdentifyTargetDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison, steps=[])
    parent = Pipeline()
    parent.store.shared = 1
    child = IdentifyConceptDriftIssuesRCA(pipeline=parent, base_dataset=base, comparison_dataset=comparison)
    assert child.store.shared == 1


def test_non_pandas_datasets_are_searched_by_dataset_trees_and_refused_by_the_concept_search():
    base, comparison = drift_pair(n=100)

    class Elsewhere:
        def __init__(self, inner):
            self.inner = inner

        def __getattr__(self, name):
            if name == "data_backend":
                return "SPARK"
            return getattr(self.inner, name)

    pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=Elsewhere(base), comparison_dataset=comparison,
                                             min_segment_size=2)
    pipeline.run()  # searched through the dataset interface, no longer refused
    concept = IdentifyConceptDriftIssuesRCA(base_dataset=Elsewhere(base), comparison_dataset=comparison,
                                            min_segment_size=2)
    with pytest.raises(NotImplementedError, match="SPARK"):
        concept.run()


# ---------------------------------------------------------------- bookkeeping

def test_segment_names_run_from_zero_across_trees_and_restart_each_run(caplog):
    base, comparison = drift_pair(n=1500)
    pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                             drift_measures=list(DRIFT_MEASURES), features=["a", "b"],
                                             ignore_upper_threshold=False, threshold_lower=0.01,
                                             threshold_upper=0.5)
    with caplog.at_level(logging.INFO):
        pipeline.run()
    names = [s.name for s in pipeline.get_segments()]
    assert names == list(range(len(names)))
    root = pipeline.get_segments()[0]
    assert root.business_rule == "all" and root.tags == {"psi", "jensen_shannon", "kolmogorov_smirnov"}
    # One aggregate per measure and side, each counting the issues of its own name.
    aggregates = pipeline.get_aggregate_issues()
    assert len(aggregates) == 6
    for aggregate in aggregates:
        own = [i for i in pipeline.get_issues_output()
               if i.name == aggregate.name and i.measure is aggregate.measure]
        assert aggregate.issues_found == len(own)
    assert pipeline.store.tags == ["RCADriftSegmentsStep - find measures below or below a threshold"]
    messages = [r.getMessage() for r in caplog.records if r.name == pipeline.log.name]
    assert "RCA drift scan for feature a" in messages and "Measure = psi" in messages
    assert "Searching for segments below the threshold 0.01" in messages
    pipeline.run()
    assert [s.name for s in pipeline.get_segments()] == names


def test_the_target_step_hands_every_critical_rule_on():
    base, comparison = drift_pair(n=1000, target_shift=True)

    def always(expected, new, **kwargs):
        return DriftMeasure("always", 1.0)

    def again(expected, new, **kwargs):
        return DriftMeasure("again", 1.0)

    pipeline = IdentifyTargetDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                            drift_measures=[always, again], **SNAPSHOT_DRIFT)
    pipeline.run()
    issues = pipeline.get_issues_output()
    assert [(i.segment, i.measure.__name__) for i in issues] == [(0, "always"), (0, "again")]


def test_max_tree_depth_bounds_the_trees():
    base, comparison = drift_pair(n=2000)
    pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                             drift_measures=[psi], features=["a"], min_segment_size=0,
                                             max_tree_depth=1, threshold_lower=0.0)
    pipeline.run()
    assert all(s.business_rule == "all" or " and " not in s.business_rule for s in pipeline.get_segments())
    assert len(pipeline.get_segments()) <= 3


def test_update_segments_records_segments_issues_and_counts():
    from pellar_navlet.core.algorithms.segment_types import SegmentSummary

    pipeline = Pipeline()
    mask = np.array([True, False, True])
    summaries = {"all": SegmentSummary(mask, 0.9, 2, 3, "", None),
                 "`a` <= 1": SegmentSummary(mask, 0.1, 2, 3, "`a` <= 1", "")}
    aggregate = IssueAggregate(name="x_above_threshold", measure=psi)
    update_segments(segment_masks={0: None, 1: None}, segment_business_rules={0: "all", 1: "`a` <= 1"},
                    all_segments=summaries, critical_segments={"all": summaries["all"]}, pipeline=pipeline,
                    issue_name="x_above_threshold", athreshold_interval=(0.0, 0.5), feature="a", measure=psi,
                    issue_aggregate=aggregate)
    assert [s.name for s in pipeline.get_segments()] == [0, 1]
    assert pipeline.get_segments()[0].tags == {"psi"} and pipeline.get_segments()[1].number_of_samples == 2
    (issue,) = pipeline.get_issues_output()
    assert (issue.name, issue.segment, issue.measure_value, issue.feature) == ("x_above_threshold", 0, 0.9, "a")
    assert (aggregate.issues_found, aggregate.total_issues_tested) == (1, 2)
    # Another rule name is neither found nor tested by this aggregate.
    update_segments(segment_masks={2: None}, segment_business_rules={2: "all"}, all_segments=summaries,
                    critical_segments=summaries, pipeline=pipeline, issue_name="x_below_threshold",
                    athreshold_interval=(0.0, 0.5), metric=psi, issue_aggregate=aggregate)
    assert (aggregate.issues_found, aggregate.total_issues_tested) == (1, 2)
    assert len(pipeline.get_segments()) == 2 and pipeline.get_issues_output()[1].segment == 0


def test_a_registered_metric_is_searched_by_a_live_registry():
    data = lending(n=600)

    def share_positive(pred=None, **kwargs):
        return DriftMeasure("share_positive", float(np.mean(np.asarray(pred) == 1)))

    step = AccuracyMetricsSegmentsStep(model=None, dataset=data, bias_params=PARAMS, metric_filter=["share_positive"])
    ACCURACY_METRICS_REGISTRY.append(share_positive)
    try:
        pipeline = Pipeline(steps=[step])
        pipeline.run()
        assert [a.name for a in pipeline.get_aggregate_issues()] == ["share_positive_RCA_below_threshold",
                                                                     "share_positive_RCA_above_threshold"]
    finally:
        ACCURACY_METRICS_REGISTRY.remove(share_positive)
    assert jensenshannon([1, 0], [1, 0]) == 0.0


def test_p_value_measures_are_searched_below_their_own_level():
    base, comparison = drift_pair(n=1500)
    from pellar_navlet.core.measures.drift_measures import kolmogorov_smirnov

    # The caller's upper (drifted) side is the p-value's lower side; a lookup entry sets its level.
    for lookup, level in [(None, 0.05), ({"kolmogorov_smirnov": (0.001, 1.0)}, 0.001)]:
        pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                                 drift_measures=[kolmogorov_smirnov], features=["a"],
                                                 threshold_lookup=lookup, **SNAPSHOT_DRIFT)
        pipeline.run()
        (aggregate,) = pipeline.get_aggregate_issues()
        assert aggregate.name == "feature_drift_RCA_below_threshold"
        assert tuple(aggregate.threshold) == ((0.05, 1.0) if lookup is None else (0.001, 1.0))
        issues = pipeline.get_issues_output()
        assert issues and all(i.measure_value < level for i in issues)


# ---------------------------------------------------------------- trees on worker threads

def recorded(pipeline):
    """Everything a run stores, in order."""
    segments = [(s.name, s.business_rule, s.number_of_samples, sorted(s.tags), np.asarray(s.mask).tolist())
                for s in pipeline.get_segments()]
    def of(issue):
        named = issue.measure if issue.measure is not None else issue.metric
        value = issue.measure_value if issue.measure is not None else issue.metric_value
        return issue.name, issue.segment, named.__name__, repr(value), issue.feature
    issues = [of(i) for i in pipeline.get_issues_output()]
    aggregates = [(a.name, a.issues_found, a.total_issues_tested) for a in pipeline.get_aggregate_issues()]
    return segments, issues, aggregates


def run_watched(monkeypatch, caplog, make, tree_class, debug):
    """Runs a fresh pipeline, noting the threads its trees ask for their debug state on.

    With `debug`, the trees' debug records are wanted, which keeps every tree off the native
    search and so off the worker threads."""

    threads = set()

    def is_enabled(level):
        threads.add(threading.get_ident())
        return debug

    monkeypatch.setattr(logging.getLogger(tree_class), "isEnabledFor", is_enabled)
    pipeline = make()
    caplog.clear()
    with caplog.at_level(logging.INFO, logger=pipeline.log.name):
        pipeline.run()
    lines = [r.getMessage() for r in caplog.records if r.name == pipeline.log.name]
    monkeypatch.undo()
    return recorded(pipeline), lines, threads


@pytest.mark.parametrize("kind", ["feature", "bias", "accuracy"])
def test_trees_on_worker_threads_record_what_a_tree_by_tree_run_records(monkeypatch, caplog, kind):
    if kind == "feature":
        base, comparison = drift_pair(n=3000)

        def make():
            return IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                                 drift_measures=[psi, jensen_shannon], features=["a", "b"],
                                                 ignore_upper_threshold=False, threshold_lower=0.01,
                                                 threshold_upper=0.2)
        tree_class = "PellarDriftDecisionTree"
    else:
        data = lending(n=4000)
        cls = IdentifyBiasMetricIssuesRCA if kind == "bias" else IdentifyAccuracyMetricIssuesRCA
        lookup = {"demographic_parity": (-0.2, 0.2), "equal_odds_tpr": (-0.2, 0.2), "equal_odds_tnr": (-0.2, 0.2),
                  "equal_opportunity": (-0.2, 0.2), "accuracy": (0.6, 0.95), "true_pos_rate": (0.6, 0.95),
                  "true_neg_rate": (0.6, 0.95)}
        names = list(lookup)[:4] if kind == "bias" else list(lookup)[4:]
        # The refused women of region 1 make the privileged group's rates the higher: the bias
        # trees search the upper side, where the plant is (the lower side holds only chance).
        sides = {"ignore_upper_threshold": False, "ignore_lower_threshold": True} if kind == "bias" else {}

        def make():
            return cls(dataset=data, bias_params=PARAMS, threshold_lookup=lookup, metric_filter=names, **sides)
        tree_class = "PellarMetricDecisionTree"
    threaded, threaded_lines, workers = run_watched(monkeypatch, caplog, make, tree_class, debug=False)
    in_turn, in_turn_lines, alone = run_watched(monkeypatch, caplog, make, tree_class, debug=True)
    # The debug run grows every tree on the calling thread. The threaded run hands its trees
    # to worker threads, but the caller runs any tree no worker has taken yet when its turn
    # comes, so which threads grew them depends on the machine's load, not on the code.
    assert alone == {threading.get_ident()}
    assert workers
    assert threaded == in_turn
    # Each grown tree's line carries its time; the lines are otherwise the same, in order.
    assert [re.sub(r"grown in [0-9.]+ s", "grown", line) for line in threaded_lines] == [
        re.sub(r"grown in [0-9.]+ s", "grown", line) for line in in_turn_lines]
    assert any(line.startswith("The tree of ") and " grown in " in line for line in threaded_lines)
    assert threaded[1], "the planted segments are found"


def test_a_failing_tree_on_a_worker_thread_leaves_the_trees_before_it_recorded(monkeypatch):
    data = lending(n=2000)
    lookup = {"accuracy": (0.6, 0.95), "true_pos_rate": (0.6, 0.95)}

    def make():
        return IdentifyAccuracyMetricIssuesRCA(dataset=data, bias_params=PARAMS, threshold_lookup=lookup,
                                               metric_filter=list(lookup))

    reference = make()
    reference.run()
    from pellar_navlet._native.core.algorithms.metric_decision_tree import PellarMetricDecisionTree

    original = PellarMetricDecisionTree.get_all_segments

    def failing(self, *args, **kwargs):
        if self.metric.__name__ == "true_pos_rate" and not self.maximize:
            raise RuntimeError("tree failed")
        return original(self, *args, **kwargs)

    monkeypatch.setattr(PellarMetricDecisionTree, "get_all_segments", failing)
    pipeline = make()
    with pytest.raises(RuntimeError, match="tree failed"):
        pipeline.run()
    monkeypatch.undo()
    # The trees before the failing one are recorded, as in the run before.
    aggregates = reference.get_aggregate_issues()
    failed = [a.name for a in aggregates].index("true_pos_rate_RCA_below_threshold")
    assert failed >= 1
    expected = aggregates[:failed]
    assert [(a.name, a.issues_found) for a in pipeline.get_aggregate_issues()] == [
        (a.name, a.issues_found) for a in expected]
    names = {a.name for a in expected}
    assert [i.segment for i in pipeline.get_issues_output()] == [
        i.segment for i in reference.get_issues_output() if i.name in names]


@pytest.mark.parametrize("replaced", ["get_segments", "get_all_segments"])
def test_a_replaced_segment_listing_of_the_drift_tree_is_the_one_the_step_reads(monkeypatch, replaced):
    """The engine lists a tree's segments itself only while neither listing is replaced; a
    replacement that leaves a rule out keeps it out of the issues (and of the segments)."""
    base, comparison = drift_pair(n=2000)

    def make():
        return IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison, drift_measures=[psi],
                                             features=["a"], ignore_upper_threshold=False, threshold_lower=0.01,
                                             threshold_upper=0.2)

    reference = make()
    reference.run()
    rules = {s.name: s.business_rule for s in reference.get_segments()}
    found = [rules[i.segment] for i in reference.get_issues_output()]
    assert found
    from pellar_navlet._native.core.algorithms.drift_decision_tree import PellarDriftDecisionTree

    original = getattr(PellarDriftDecisionTree, replaced)
    dropped = found[0]

    def without_first(self, *args, **kwargs):
        listed = original(self, *args, **kwargs)
        return {rule: summary for rule, summary in listed.items() if rule != dropped}

    monkeypatch.setattr(PellarDriftDecisionTree, replaced, without_first)
    pipeline = make()
    pipeline.run()
    kept = {s.name: s.business_rule for s in pipeline.get_segments()}
    assert [kept[i.segment] for i in pipeline.get_issues_output()] == found[1:]


def test_a_batch_with_a_tree_off_the_native_search_grows_in_turn(monkeypatch, caplog):
    base, comparison = drift_pair(n=2000)

    def own_psi(first, second, **kwargs):
        return psi(first, second, **kwargs)

    def make():
        # Each feature's four trees: psi (native) and a measure of the user's (through the hooks) on both sides.
        return IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                             drift_measures=[psi, own_psi], features=["a", "b"],
                                             ignore_upper_threshold=False, threshold_lower=0.01, threshold_upper=0.2)

    mixed, mixed_lines, threads = run_watched(monkeypatch, caplog, make, "PellarDriftDecisionTree", debug=False)
    assert len(threads) == 1
    assert mixed[1]


def test_trees_sharing_a_step_record_what_steps_per_feature_record_at_the_steps_level():
    """A step's segments are tested at the level of all its trees' segments, so a step over
    three features reports what steps per feature report, less what is chance at its level."""
    base, comparison = drift_pair(n=3000)

    def issues(features):
        pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                                 drift_measures=[psi, jensen_shannon], features=features,
                                                 **SNAPSHOT_DRIFT)
        pipeline.run()
        rules = {s.name: s.business_rule for s in pipeline.get_segments()}
        return [(i.feature, i.measure.__name__, rules[i.segment], repr(i.measure_value))
                for i in pipeline.get_issues_output()]

    together = issues(["a", "b", "c"])
    apart = issues(["a"]) + issues(["b"]) + issues(["c"])
    assert together and set(together) <= set(apart)
    assert {feature for feature, *_ in together} == {feature for feature, *_ in apart}
