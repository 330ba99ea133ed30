"""The feature, target and concept drift pipelines: construction and refusals, the stored
values against the measures called directly, the test steps against a transcription of their
rules, the exact texts, and planted drift found by the default pipelines."""

import logging
import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.datasets.utils import calculate_histogram_bin_breakpoints
from pellar_navlet.core.measures.drift_measures import (
    CONCEPT_DRIFT_MEASURES,
    DRIFT_MEASURES,
    DriftMeasure,
    jensen_shannon,
    kolmogorov_smirnov,
    psi,
)
from pellar_navlet.core.pipelines import (
    IdentifyConceptDriftPipeline,
    IdentifyFeatureDriftPipeline,
    IdentifyTargetDriftPipeline,
    Pipeline,
    PipelineState,
)
from pellar_navlet.core.pipelines import identify_concept_drift_pipeline as concept_module
from pellar_navlet.core.pipelines import identify_drift_pipeline as drift_module
from pellar_navlet.core.pipelines import identify_metric_issues_pipeline as metric_module
from pellar_navlet.core.store import Store

NAN = float("nan")


def dataset(frame, target, name, categorical=(), target_categorical=True):
    features = list(frame.columns)
    return SimplePandasDataset(x_train=frame, y_train=target, feature_names=features,
                               categorical_features=list(categorical),
                               continuous_features=[f for f in features if f not in categorical],
                               target_name=target.name, name=name, target_categorical=target_categorical)


@pytest.fixture
def small_pair():
    rng = np.random.default_rng(3)
    n = 2000
    base = pd.DataFrame({"a": rng.normal(0, 1, n), "b": rng.normal(0, 1, n), "c": rng.choice([1, 2, 3], n)})
    comparison = pd.DataFrame({"a": rng.normal(2, 1, n), "b": rng.normal(0, 1, n), "c": rng.choice([1, 2, 3], n)})
    return (dataset(base, pd.Series(rng.integers(0, 2, n), name="y"), "base", categorical=["c"]),
            dataset(comparison, pd.Series(rng.integers(0, 2, n), name="y"), "comparison", categorical=["c"]))


# ---------------------------------------------------------------- construction

@pytest.mark.parametrize("cls, message", [
    (IdentifyFeatureDriftPipeline,
     "An IdentifyFeatureDriftPipeline object needs a pair of Dataset objects from which to read data."),
    (IdentifyTargetDriftPipeline,
     "An IdentifyTargetDriftPipeline object needs a pair of Dataset objects  from which to read data."),
    (IdentifyConceptDriftPipeline,
     "An IdentifyConceptDriftPipeline object needs a pair of Dataset objects from which to read data."),
])
@pytest.mark.parametrize("datasets", [None, ()])
def test_pipelines_need_their_datasets_before_anything_else(cls, message, datasets):
    with pytest.raises(ValueError) as error:
        cls(datasets=datasets, ignore_upper=True, ignore_lower=True)
    assert str(error.value) == message


@pytest.mark.parametrize("cls, flags", [(IdentifyFeatureDriftPipeline, {"ignore_lower": True}),
                                        (IdentifyTargetDriftPipeline, {"ignore_lower": True}),
                                        (IdentifyConceptDriftPipeline, {})])
def test_both_sides_ignored_is_refused(small_pair, cls, flags):
    with pytest.raises(ValueError, match=r"^Both thresholds cannot be ignored\.$"):
        cls(None, small_pair, None, ignore_upper=True, **flags)


def test_constructors_take_the_parts_positional_order_and_keep_their_settings(small_pair):
    parent = Pipeline(name="parent", steps=[object()])
    parent.store.shared = {"seen": 1}
    pipe = IdentifyFeatureDriftPipeline(parent, small_pair, [], 0.8, 0.2, {"psi": (0.0, 0.3)}, True, False, None,
                                        None, 12, name="mine", record_to_db=False)
    assert pipe.drift_measures is DRIFT_MEASURES is drift_module.REGISTERED_DRIFT_MEASURES
    assert (pipe.threshold_interval, pipe.ignore_upper, pipe.ignore_lower) == ((0.8, 0.2), True, False)
    assert (pipe.dataset1, pipe.dataset2, pipe.number_of_bins) == (small_pair[0], small_pair[1], 12)
    assert pipe.features == small_pair[0].feature_names and pipe.kwargs == {"name": "mine", "record_to_db": False}
    assert (pipe.name, pipe.record_to_db, pipe.parent_id, pipe.steps) == ("mine", False, parent.id, [])
    assert pipe.store.shared is parent.store.shared and pipe.store.drift_measures == {}
    assert pipe.state is PipelineState.IDLE and pipe.TYPE == "identify-feature-drift"
    assert IdentifyFeatureDriftPipeline.__doc__ == "The Feature Drift Pipeline"
    assert IdentifyTargetDriftPipeline.__doc__ == "The Target Drift Pipeline"
    concept = IdentifyConceptDriftPipeline(datasets=small_pair)
    assert (concept.ignore_lower, concept.ignore_upper, concept.number_of_bins) == (True, False, 10)
    assert concept.concept_drift_measures is CONCEPT_DRIFT_MEASURES and concept.store.concept_drift_measures == {}
    assert concept.name.startswith("IdentifyConceptDriftPipeline") and len(concept.name) == 32


@pytest.mark.parametrize("cls", [IdentifyFeatureDriftPipeline, IdentifyTargetDriftPipeline,
                                 IdentifyConceptDriftPipeline])
@pytest.mark.parametrize("name", ["steps", "parent_pipeline"])
def test_a_duplicate_of_what_the_pipeline_passes_itself_is_a_type_error(small_pair, cls, name):
    with pytest.raises(TypeError, match=f"got multiple values for keyword argument '{name}'"):
        cls(datasets=small_pair, **{name: None})


def test_steps_are_built_once_and_their_errors_leave_the_pipeline_idle(small_pair):
    pipe = IdentifyFeatureDriftPipeline(datasets=small_pair, features=[])
    with pytest.raises(ValueError, match=r"^Cannot run feature drift as the datasets  have no features in common "
                                         r"present in  specified feature list\.$"):
        pipe.run()
    assert pipe.state is PipelineState.IDLE and pipe.steps == []
    pipe = IdentifyFeatureDriftPipeline(datasets=small_pair)
    pipe.run()
    steps = list(pipe.steps)
    assert [type(s) for s in steps] == [drift_module.CalculateDriftMetricsStep, drift_module.TestDriftMeasureIssue]
    pipe.run()
    assert pipe.steps == steps and pipe.state is PipelineState.COMPLETE


def test_a_measure_registered_after_construction_takes_part(small_pair):
    pipe = IdentifyTargetDriftPipeline(datasets=small_pair)

    def mean_gap(expected, actual, **kwargs):
        return DriftMeasure(name="mean_gap", value=abs(float(np.mean(expected)) - float(np.mean(actual))))

    DRIFT_MEASURES.append(mean_gap)
    try:
        pipe.run()
    finally:
        DRIFT_MEASURES.remove(mean_gap)
    assert list(pipe.store.target_drift_measure_values) == ["psi", "jensen_shannon", "kolmogorov_smirnov", "mean_gap"]
    assert pipe.store.drift_measures == {}


def test_python_subclasses_replace_steps_and_types():
    calls = []

    class Recording(drift_module.TestDriftMeasureIssue):
        def execute(self, log, pipeline, **kwargs):
            calls.append(self.threshold_interval)
            super().execute(log, pipeline)

    class Mine(IdentifyTargetDriftPipeline):
        TYPE = "my-target-drift"

    step = Recording(threshold_interval=(0.1, 0.9), drift_measures=[psi])
    store = Store()
    store.segment_masks, store.segment_business_rules, store.global_segment_size = {"all": []}, {"all": "all"}, 5
    store.drift_measures = {"f": {"psi": 0.95}}
    Pipeline(steps=[step], store=store).run()
    assert calls == [(0.1, 0.9)]
    assert Mine(datasets=(1, 2)).name.startswith("MyTargetDriftPipeline")


# ---------------------------------------------------------------- calculation

def test_stored_feature_values_equal_the_measures_called_directly(small_pair, caplog):
    base, comparison = small_pair
    store = Store()
    store.segment_business_rules = {"stale": "kept?"}
    pipe = IdentifyFeatureDriftPipeline(datasets=small_pair, store=store, number_of_bins=7)
    with caplog.at_level(logging.DEBUG):
        pipe.run()
    stored = pipe.store.drift_measures
    assert list(stored) == ["a", "b", "c"]
    for name in ["a", "b", "c"]:
        categorical = name == "c"
        edges = None if categorical else calculate_histogram_bin_breakpoints(
            base_dataset=base, comparison_dataset=comparison, feature_name=name)
        for measure in (psi, jensen_shannon, kolmogorov_smirnov):
            direct = measure(base.feature(name), comparison.feature(name), is_categorical=categorical,
                             breakpoints=edges, number_of_bins=7)
            assert stored[name][direct.name] == direct.value
    assert pipe.store.segment_business_rules == {"all": "all"}
    assert pipe.store.global_segment_size == base.number_of_samples
    assert np.asarray(pipe.store.segment_masks["all"]).size == 0
    messages = [r.getMessage() for r in caplog.records]
    assert sum(m.startswith("Calculated breakpoints for a - ") for m in messages) == 1
    assert "Calculated drift measures. " + str(stored) in messages


def test_the_target_step_recomputes_the_edges_for_every_measure(small_pair, caplog):
    base, comparison = (dataset(d.features_training, d.target_training.astype(float), d.name,
                                target_categorical=False) for d in small_pair)
    pipe = IdentifyTargetDriftPipeline(datasets=(base, comparison))
    with caplog.at_level(logging.DEBUG):
        pipe.run()
    messages = [r.getMessage() for r in caplog.records]
    assert sum(m.startswith("Calculated breakpoints for y - ") for m in messages) == 3
    assert "Calculated target drift measures." in messages
    assert pipe.store.target_drift_measure_values["kolmogorov_smirnov"] == kolmogorov_smirnov(
        base.target, comparison.target).value


def test_an_existing_global_segment_is_left_as_it_is(small_pair):
    parent = Store()
    parent.segment_masks, parent.segment_business_rules, parent.global_segment_size = {"g": [1]}, {"g": "g"}, 3
    pipe = IdentifyFeatureDriftPipeline(datasets=small_pair, store=Store(parent))
    pipe.run()
    assert list(parent.segment_masks) == ["g", "all"] and parent.segment_business_rules["all"] == "all"
    assert pipe.store.global_segment_size == small_pair[0].number_of_samples  # written to the pipeline's own store
    again = IdentifyFeatureDriftPipeline(datasets=small_pair, store=Store(parent))
    parent.global_segment_size = 99
    again.run()
    assert again.store.global_segment_size == 99
    assert {s.name: (s.is_global, s.number_of_samples) for s in again.get_segments()} == {"g": (False, 0),
                                                                                           "all": (True, 99)}


def values_by_column(table):
    return iter(table)


@pytest.mark.parametrize("distances, expected", [
    ([0.2, NAN, 0.1], 0.2), ([0.3, NAN], 0.3), ([NAN, 0.3], 0.3), ([NAN, NAN], NAN), ([0.4], 0.4),
    ([0.1, 0.5, 0.2], 0.5),
])
def test_the_concept_distance_is_the_largest_over_the_value_classes_passing_over_nan(distances, expected):
    rng = np.random.default_rng(0)
    n = 600
    codes = np.arange(n) % len(distances)
    frame = pd.DataFrame({"k": codes})
    target = pd.Series(rng.integers(0, 2, n), name="y")
    pair = (dataset(frame, target, "base", categorical=["k"]), dataset(frame, target, "comparison", categorical=["k"]))
    queue = list(distances)

    def scripted(first, second):
        return DriftMeasure(name="scripted", value=queue.pop(0))

    pipe = IdentifyConceptDriftPipeline(datasets=pair, concept_drift_measures=[scripted], threshold_lower=0.0)
    pipe.run()
    got = pipe.store.concept_drift_measure_values["k"]["scripted"]
    assert (math.isnan(got) and math.isnan(expected)) or got == expected
    assert queue == []


def test_concept_values_equal_the_measures_on_the_conditional_tables(small_pair, caplog):
    from pellar_navlet.core.datasets.utils import calculate_conditional_probs

    numeric = tuple(dataset(d.features_training[["a", "b"]], d.target_training, d.name) for d in small_pair)
    pipe = IdentifyConceptDriftPipeline(datasets=numeric, threshold_on_significance=True, number_of_bins=5)
    with caplog.at_level(logging.INFO):
        pipe.run()
    tables = calculate_conditional_probs(*numeric, number_of_bins=5)
    for feature, (base_table, comparison_table) in tables.items():
        for measure in CONCEPT_DRIFT_MEASURES:
            per_class = [measure(base_table[:, i], comparison_table[:, i]).value for i in range(base_table.shape[1])]
            assert pipe.store.concept_drift_measure_values[feature][measure.__name__] == np.nanmax(per_class)
    assert pipe.steps[0].threshold_on_siginificance is True and pipe.store.concept_drift_measures == {}
    messages = [r.getMessage() for r in caplog.records]
    assert "Calculated concept drift measures" in messages
    assert messages.index("Testing concept drift for a") < messages.index("Testing concept drift for b")


# ---------------------------------------------------------------- the test steps against the rules

def reference(values, measures, interval, lookup, ignore_lower, ignore_upper, nan_above):
    """The Parts' rules, transcribed: drift steps (NaN above, widening `lower < v ? lower : v`)
    and the metric step (NaN no issue, widening keeps the bound on NaN)."""
    aggregates = {}
    for m in measures:
        pair = lookup.get(m, interval)
        if not ignore_lower:
            aggregates[(m, "below")] = [pair, 0, 0]
        if not ignore_upper:
            aggregates[(m, "above")] = [pair, 0, 0]
    issues = []
    for feature, m, v in values:
        lower, upper = lookup.get(m, interval)
        v = NAN if v is None else v
        lo, hi = lower, upper
        if nan_above:
            if ignore_lower:
                lo = lower if lower < v else v
            if ignore_upper:
                hi = upper if upper > v else v
        else:
            if ignore_lower:
                lo = lower if math.isnan(v) else min(v, lower)
            if ignore_upper:
                hi = upper if math.isnan(v) else max(v, upper)
        if (not nan_above and math.isnan(v)) or lo <= v <= hi:
            side = None
        elif lo > v:
            side = "below"
        else:
            side = "above"
        if side is not None and (m, side) not in aggregates:
            side = None  # a NaN on an untested side: counted, not reported
        for s in ("below", "above"):
            if (m, s) in aggregates:
                aggregates[(m, s)][1] += 1
        if side:
            aggregates[(m, side)][2] += 1
            issues.append((feature, m, side, lookup.get(m, interval)))
    return issues, [(m, s, pair, tested, found) for (m, s), (pair, tested, found) in aggregates.items()]


def named(name, value):
    def measure(*args, **kwargs):
        return DriftMeasure(name=name, value=value)

    measure.__name__ = name
    return measure


VALUES = [0.3, 0.5, 0.7, 1.0, 1.3, NAN, None, -2.0]
FLAGS = [(False, False), (True, False), (False, True), (True, True)]
LOOKUPS = [{}, {"m1": (0.0, 0.6)}]


@pytest.mark.parametrize("flags", FLAGS)
@pytest.mark.parametrize("lookup", LOOKUPS)
def test_the_feature_drift_step_follows_the_rules(flags, lookup, caplog):
    measures = [named("m0", 0), named("m1", 0)]
    stored = {f"f{i}": {"m0": v, "m1": VALUES[-1 - i]} for i, v in enumerate(VALUES)}
    stored["f0"]["stranger"] = 0.1  # not a measure of the step: skipped with a warning
    store = Store()
    store.segment_masks, store.segment_business_rules, store.global_segment_size = {"all": []}, {"all": "all"}, 8
    store.drift_measures = stored
    step = drift_module.TestDriftMeasureIssue((0.5, 1.0), lookup, flags[1], flags[0], measures)
    pipe = Pipeline(steps=[step], store=store)
    pipe.run()
    values = [(f, m, v) for f, inner in stored.items() for m, v in inner.items() if m != "stranger"]
    issues, aggregates = reference(values, ["m0", "m1"], (0.5, 1.0), lookup, *flags, nan_above=True)
    by_name = {m.__name__: m for m in measures}
    got = [(i.feature, i.measure.__name__, i.name.split("_")[2], i.threshold) for i in pipe.get_issues_output()]
    assert got == issues
    assert all(i.name.startswith("feature_drift_") and i.segment == "all" for i in pipe.get_issues_output())
    assert [(a.measure.__name__, a.name.split("_")[2], a.threshold, a.total_issues_tested, a.issues_found)
            for a in pipe.get_aggregate_issues()] == aggregates
    for aggregate in pipe.get_aggregate_issues():
        found = {i.feature for i in pipe.get_issues_output() if i.name == aggregate.name
                 and i.measure is by_name[aggregate.measure.__name__]}
        assert aggregate.features == found and aggregate.segments == ({"all"} if found else set())
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert any("'stranger'" in w for w in warnings)
    assert sum("has no value" in w for w in warnings) == 2


@pytest.mark.parametrize("flags", FLAGS)
def test_the_metric_step_follows_the_rules(flags, caplog):
    def metric_named(name):
        def metric(**kwargs):
            return None

        metric.__name__ = name
        return metric

    metrics = [metric_named(f"m{i}") for i in range(len(VALUES))]
    store = Store()
    store.metrics = {f"m{i}": v for i, v in enumerate(VALUES)}
    pipe = Pipeline(steps=[metric_module.TestMetricIssue((0.5, 1.0), {"m2": (0.0, 0.6)}, metrics, *flags)], store=store)
    with caplog.at_level(logging.INFO):
        pipe.run()
    expected_issues, expected_aggregates = [], []
    for i, v in enumerate(VALUES):
        issues, aggregates = reference([(None, f"m{i}", v)], [f"m{i}"], (0.5, 1.0), {"m2": (0.0, 0.6)}, *flags,
                                       nan_above=False)
        expected_issues += issues
        expected_aggregates += aggregates
    assert [(i.metric.__name__, i.name.rsplit("_", 2)[1], i.threshold) for i in pipe.get_issues_output()] == [
        (m, s, t) for _, m, s, t in expected_issues]
    assert [(a.metric.__name__, a.name.rsplit("_", 2)[1], a.threshold, a.total_issues_tested, a.issues_found)
            for a in pipe.get_aggregate_issues()] == expected_aggregates
    summary = store.issues_summary
    assert list(summary.columns) == ["issue", "feature", "metric", "segment"]
    assert list(summary["metric"]) == [m for _, m, _, _ in expected_issues]


# ---------------------------------------------------------------- exact texts with explicit intervals

def test_feature_drift_texts_names_counts_and_order(small_pair, caplog):
    pipe = IdentifyFeatureDriftPipeline(datasets=small_pair, threshold_lower=0.5, threshold_upper=1.0,
                                        ignore_upper=False, ignore_lower=False)
    with caplog.at_level(logging.INFO):
        pipe.run()
    aggregates = pipe.get_aggregate_issues()
    assert [a.name for a in aggregates] == ["feature_drift_below_threshold", "feature_drift_above_threshold"] * 3
    assert [a.measure for a in aggregates] == [psi, psi, jensen_shannon, jensen_shannon, kolmogorov_smirnov,
                                               kolmogorov_smirnov]
    assert all(a.threshold == (0.5, 1.0) and a.total_issues_tested == 3 for a in aggregates)
    assert sum(a.issues_found for a in aggregates) == len(pipe.get_issues_output())
    messages = [r.getMessage() for r in caplog.records]
    value = pipe.store.drift_measures["a"]["psi"]
    start = messages.index("Identifying drift measure issues.")
    assert messages[start + 1:start + 3] == [f"psi for a = {value}", "Threshold = (0.5, 1.0)"]
    assert messages[0] == "Starting pipeline" and messages[-1] == "Completed pipeline"
    [segment] = pipe.get_segments()
    assert (segment.name, segment.is_global, segment.number_of_samples, segment.tags) == (
        "all", True, 2000, {"psi", "jensen_shannon", "kolmogorov_smirnov"})


def test_target_and_concept_issue_texts(small_pair, caplog):
    target = IdentifyTargetDriftPipeline(datasets=small_pair, threshold_lower=0.5, threshold_upper=1.0,
                                         ignore_lower=False, ignore_upper=False)
    with caplog.at_level(logging.INFO):
        target.run()
    assert {i.name for i in target.get_issues_output()} <= {"target_drift_below_threshold",
                                                           "target_drift_above_threshold"}
    assert all(i.feature is None for i in target.get_issues_output())
    assert all(a.features == set() for a in target.get_aggregate_issues())
    assert "Identifying target drift measure issues." in [r.getMessage() for r in caplog.records]
    step = concept_module.TestConceptDriftMeasureIssue(concept_drift_measures=[named("d", 0)])
    assert (step.threshold_interval, step.ignore_lower_threshold, step.ignore_upper_threshold) == ((0.5, 1.0), False,
                                                                                                 False)
    concept = IdentifyConceptDriftPipeline(datasets=small_pair, threshold_lower=0.05)
    concept.init_steps()
    test = concept.steps[1]
    assert (test.threshold_interval, test.ignore_lower_threshold, test.ignore_upper_threshold) == ((0.05, 1.0), True,
                                                                                                 False)


# ---------------------------------------------------------------- as a new user would

def planted(seed=2025, rows=100_000, features=30):
    """30 features; f00-f04 drift in the comparison set, y depends on f05-f06 and on f07-f08,
    and the relation with f07 and f08 is inverted in the comparison set."""
    rng = np.random.default_rng(seed)

    def frame(comparison):
        columns = {f"f{i:02d}": rng.normal(0.0, 1.0, rows) for i in range(features)}
        if comparison:
            for i, shift in enumerate([0.6, 0.8, 1.0, 0.5, 0.7]):
                columns[f"f{i:02d}"] = columns[f"f{i:02d}"] * (1.3 if i == 3 else 1.0) + shift
        sign = -1.0 if comparison else 1.0
        score = (columns["f05"] + columns["f06"] + sign * 1.5 * (columns["f07"] + columns["f08"])
                 + rng.logistic(0.0, 0.5, rows))
        return pd.DataFrame(columns), pd.Series((score > 0).astype(int), name="y")

    base_frame, base_target = frame(False)
    comparison_frame, comparison_target = frame(True)
    return dataset(base_frame, base_target, "base"), dataset(comparison_frame, comparison_target, "comparison")


@pytest.fixture(scope="module")
def planted_pair():
    return planted()


def flagged(pipe):
    return {}.fromkeys(sorted({i.feature for i in pipe.get_issues_output()}))


def test_the_default_pipelines_flag_exactly_the_plants(planted_pair):
    feature = IdentifyFeatureDriftPipeline(datasets=planted_pair)
    feature.run()
    assert list(flagged(feature)) == ["f00", "f01", "f02", "f03", "f04"]
    by_measure = {}
    for issue in feature.get_issues_output():
        by_measure.setdefault(issue.measure.__name__, set()).add((issue.feature, issue.name))
    for name, side in [("psi", "above"), ("jensen_shannon", "above"), ("kolmogorov_smirnov", "below")]:
        assert by_measure[name] == {(f"f0{i}", f"feature_drift_{side}_threshold") for i in range(5)}
    assert {a.threshold for a in feature.get_aggregate_issues() if a.measure is psi} == {(0.0, 0.2)}
    # The p-value left to the default table is tested at 0.05 for the whole run, so the 25
    # unchanged features are not each flagged with probability 0.05.
    assert {a.threshold for a in feature.get_aggregate_issues()
            if a.measure.__name__ == "kolmogorov_smirnov"} == {(0.05 / 30, 1.0)}

    concept = IdentifyConceptDriftPipeline(datasets=planted_pair)
    concept.run()
    assert list(flagged(concept)) == ["f07", "f08"]
    assert {a.name for a in concept.get_aggregate_issues()} == {"concept_drift_above_threshold"}

    target = IdentifyTargetDriftPipeline(datasets=planted_pair)
    target.run()
    assert target.get_issues_output() == []


def test_the_part_defaults_given_explicitly_behave_as_the_parts_say(planted_pair):
    pipe = IdentifyFeatureDriftPipeline(datasets=planted_pair, threshold_lower=0.5, threshold_upper=1.0,
                                        features=["f00", "f09"])
    pipe.run()
    # Distances near 0 are below 0.5 and p-values near 0 too: every value of the drifted
    # and of the control feature is an issue on the lower side.
    assert {(i.feature, i.name) for i in pipe.get_issues_output() if i.measure is psi} == {
        ("f00", "feature_drift_below_threshold"), ("f09", "feature_drift_below_threshold")}


def test_a_restored_step_keeps_its_family(caplog):
    import pickle

    step = pickle.loads(pickle.dumps(concept_module.TestConceptDriftMeasureIssue(concept_drift_measures=[])))
    store = Store()
    store.segment_masks, store.segment_business_rules = {"all": []}, {"all": "all"}
    store.concept_drift_measure_values = {}
    with caplog.at_level(logging.INFO):
        Pipeline(steps=[step], store=store).run()
    assert "Identifying concept drift issues." in [r.getMessage() for r in caplog.records]


def test_issue_limit_cuts_the_list_not_the_counts_and_a_step_runs_again_from_zero():
    step = drift_module.TestDriftMeasureIssue((0.5, 1.0), None, False, False, [psi])
    counts = []
    for _ in range(2):
        store = Store()
        store.segment_masks, store.segment_business_rules, store.global_segment_size = {"all": []}, {"all": "all"}, 4
        store.drift_measures = {f"f{i}": {"psi": 2.0} for i in range(4)}
        pipe = Pipeline(steps=[step], store=store, issue_storage_limit=2)
        pipe.run()
        assert len(pipe.get_issues_output()) == 2
        counts.append([(a.total_issues_tested, a.issues_found) for a in pipe.get_aggregate_issues()])
    assert counts == [[(4, 0), (4, 4)]] * 2


def test_further_keywords_reach_the_target_calculation_but_not_the_feature_one(small_pair):
    target = IdentifyTargetDriftPipeline(datasets=small_pair, number_of_bins=4)
    target.init_steps()
    assert target.steps[0].kwargs == {"number_of_bins": 4}
    feature = IdentifyFeatureDriftPipeline(datasets=small_pair, record_to_db=False)
    feature.init_steps()
    assert feature.steps[0].kwargs == {"number_of_bins": 10}


def test_concept_drift_runs_on_text_categories(small_pair):
    base, comparison = (dataset(d.features_training.assign(c=d.features_training["c"].map({1: "x", 2: "y", 3: "z"})),
                                d.target_training, d.name, categorical=["c"]) for d in small_pair)
    pipe = IdentifyConceptDriftPipeline(datasets=(base, comparison))
    pipe.run()
    assert set(pipe.store.concept_drift_measure_values["c"]) == {m.__name__ for m in CONCEPT_DRIFT_MEASURES}


# ---------------------------------------------------------------- settings as native members

def mean_gap(expected, actual, **kwargs):
    return "mean_gap", abs(float(np.mean(expected)) - float(np.mean(actual)))


def test_settings_are_the_states_entries_and_a_later_assignment_reaches_the_run(small_pair):
    import pickle

    pipe = IdentifyFeatureDriftPipeline(datasets=small_pair, drift_measures=[mean_gap],
                                        threshold_lookup={"mean_gap": (0.0, 0.5)}, features=["a", "c"],
                                        number_of_bins=7, record_to_db=False)
    state = pipe.__getstate__()
    assert (state["threshold_lookup"], state["features"], state["number_of_bins"]) == (
        {"mean_gap": (0.0, 0.5)}, ["a", "c"], 7)
    assert (pipe.threshold_interval, pipe.drift_measures, pipe.dataset1.name) == (None, [mean_gap], "base")
    restored = pipe  # its datasets do not pickle; its steps do
    restored.run()
    assert [(i.feature, i.name) for i in restored.get_issues_output()] == [("a", "feature_drift_above_threshold")]
    restored.steps[1].threshold_lookup = {"mean_gap": (0.0, 10.0)}  # a step's setting replaced after construction
    restored.run()
    assert restored.get_issues_output() == []
    again = pickle.loads(pickle.dumps(restored.steps[1]))
    assert (type(again), again.threshold_lookup, again.drift_measures) == (
        drift_module.TestDriftMeasureIssue, {"mean_gap": (0.0, 10.0)}, [mean_gap])


def test_a_failed_constructor_releases_what_it_kept_and_a_cycle_through_a_setting_is_collected(small_pair):
    import gc
    import sys
    import weakref

    before = sys.getrefcount(small_pair)
    for _ in range(3):
        with pytest.raises(TypeError, match="multiple values for keyword argument 'steps'"):
            IdentifyFeatureDriftPipeline(datasets=small_pair, steps=None)
        with pytest.raises(ValueError, match="no features in common"):
            drift_module.CalculateDriftMetricsStep(datasets=small_pair, drift_measures=[psi], features=["zz"])
    gc.collect()
    assert sys.getrefcount(small_pair) == before

    pipe = IdentifyConceptDriftPipeline(datasets=small_pair, record_to_db=False)
    pipe.kwargs = {"me": pipe}
    gone = weakref.ref(pipe)
    del pipe
    gc.collect()
    assert gone() is None


# ---------------------------------------------------------------- log lines of the tested values

def test_the_log_explains_a_change_within_chance_and_a_nan_left_untested(caplog):
    store = Store()
    store.segment_masks, store.segment_business_rules = {"all": []}, {"all": "all"}
    store.concept_drift_measure_values = {"a": {"m0": 0.9}, "b": {"m0": 0.9}}
    store.concept_drift_pvalues = {"a": 0.8, "b": 0.001}
    step = concept_module.TestConceptDriftMeasureIssue((0.05, 0.5), None, [named("m0", 0)], False, False)
    pipe = Pipeline(steps=[step], store=store)
    with caplog.at_level(logging.INFO):
        pipe.run()
    messages = [r.getMessage() for r in caplog.records]
    assert ("Concept drift measure 'm0' for a = 0.9 crosses its threshold, but the change of the target's "
            "distribution is within chance (p = 0.8); it is counted as tested without an issue.") in messages
    assert not any(m.startswith("Concept drift measure 'm0' for b") for m in messages)
    assert [i.feature for i in pipe.get_issues_output()] == ["b"]

    caplog.clear()
    store = Store()
    store.segment_masks, store.segment_business_rules, store.global_segment_size = {"all": []}, {"all": "all"}, 3
    store.drift_measures = {"a": {"m0": None}}
    step = drift_module.TestDriftMeasureIssue((0.5, 1.0), {}, True, False, [named("m0", 0)])
    pipe = Pipeline(steps=[step], store=store)
    with caplog.at_level(logging.INFO):
        pipe.run()
    records = [(r.levelno, r.getMessage()) for r in caplog.records]
    start = records.index((logging.INFO, "m0 for a = None"))
    assert records[start:start + 4] == [
        (logging.INFO, "m0 for a = None"),
        (logging.INFO, "Threshold = (0.5, 1.0)"),
        (logging.WARNING, "Drift measure 'm0' for a has no value; it is tested as NaN."),
        (logging.WARNING, "Drift measure 'm0' for a is NaN and its upper side is not tested; it is counted as "
                          "tested without an issue."),
    ]
    assert pipe.get_issues_output() == []
