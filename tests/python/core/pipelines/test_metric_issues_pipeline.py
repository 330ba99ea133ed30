"""The accuracy and bias metric scan pipelines and the metric threshold test: declarations,
refusals, the Parts' texts, values equal to scikit-learn's, defaults that find a poor and
unfair model, fresh predictions after a refit and the predictions handler road."""

import logging
import math

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import accuracy_score, recall_score
from sklearn.tree import DecisionTreeClassifier

from pellar_navlet.core import calculation_handlers
from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset
from pellar_navlet.core.metrics.accuracy import ACCURACY_METRICS_REGISTRY, accuracy
from pellar_navlet.core.metrics.bias import BIAS_METRICS_REGISTRY
from pellar_navlet.core.models import Model
from pellar_navlet.core.pipelines import AccuracyMetricsScanPipeline, BiasMetricsScanPipeline, Pipeline, PipelineState
from pellar_navlet.core.pipelines import identify_metric_issues_pipeline as metric_module
from pellar_navlet.core.pipelines.identify_metric_issues_pipeline import CalculateAccuracyMetrics, CalculateBiasMetrics
from pellar_navlet.core.pipelines.steps import FitModelStep
from pellar_navlet.core.store import Store

FEATURES = ["zone", "income"]
COL = {"features_col": FEATURES, "cat_col": [], "cont_col": FEATURES}


def lending(rows=3000, seed=8, predictions=False):
    """Past decisions (the training labels) approved the zone where most men live; merit (the
    validation and test labels) follows income alone. A model of the past is poor and unfair."""
    rng = np.random.default_rng(seed)
    parts = {}
    for split in ("train", "valid", "test"):
        sex = rng.choice(["M", "F"], rows, p=[0.3, 0.7])
        zone = np.where(rng.random(rows) < 0.9, (sex == "M").astype(int), 1 - (sex == "M").astype(int))
        income = rng.normal(0.0, 1.0, rows)
        merit = (income > 0).astype(int)
        label = ((zone == 1) | (income > 1.5)).astype(int) if split == "train" else merit
        parts[f"x_{split}"] = pd.DataFrame({"zone": zone, "income": income})
        parts[f"y_{split}"] = pd.Series(label, name="approved")
        parts[f"protected_{split}"] = pd.Series(sex, name="sex")
        if predictions:
            parts[f"prediction_{split}"] = pd.Series(zone, name="predicted")
    return BiasPandasDataset(**parts, col=COL, target_name="approved", name="lending",
                             prediction_name="predicted" if predictions else None)


PARAMS = BiasParams(protected="sex", privileged="M", unprivileged="F", positive_outcome_label=1,
                    negative_outcome_label=0)


# ---------------------------------------------------------------- declarations and refusals

def test_declarations():
    assert AccuracyMetricsScanPipeline.TYPE == "accuracy-metrics-issue"
    assert BiasMetricsScanPipeline.TYPE == "bias-metrics-issue"
    for cls in (AccuracyMetricsScanPipeline, BiasMetricsScanPipeline):
        assert cls.__doc__ == "The Data Pipeline"
        assert cls.get_model.__doc__ == "Get the model from the pipeline"
        assert cls.get_model_architecture.__doc__ == 'Return the model"s architecture'
        assert cls.get_model_fit.__doc__ == 'Return the model"s fit'
    pipe = AccuracyMetricsScanPipeline(lending(), None, False, PARAMS)
    assert pipe.name.startswith("AccuracyMetricsIssuePipeline") and pipe.refit is False
    assert pipe.model is None and pipe.metric_filter is None and pipe.threshold_lookup is None
    assert pipe.store.tags == ["scan accuracy metrics pipeline"]
    # Reads that fail before a run, or without a model, raise in the caller.
    with pytest.raises(AttributeError):
        pipe.get_issues_summary()
    with pytest.raises(AttributeError):
        pipe.get_model_architecture()


@pytest.mark.parametrize("cls, first", [(AccuracyMetricsScanPipeline, "flags"), (BiasMetricsScanPipeline, "dataset")])
def test_refusals_in_the_parts_order(cls, first):
    flags = "Both the upper and lower threshold cannot be ignored."
    dataset = f"A {cls.__name__} object needs a Dataset object to read data from."
    with pytest.raises(ValueError) as error:
        cls(None, ignore_lower_threshold=True, ignore_upper_threshold=True)
    assert str(error.value) == (flags if first == "flags" else dataset)
    with pytest.raises(ValueError, match=r"^Bias parameters are required\.$"):
        cls(lending())
    with pytest.raises(TypeError, match="got multiple values for keyword argument 'store'"):
        cls(lending(), bias_params=PARAMS, store=Store())


SETTINGS = [
    # (given keywords, accuracy's (interval, ignore lower, ignore upper), bias's, or None: refused)
    ({}, ((0.5, 1.0), False, True), ((0.0, 0.1), True, False)),
    ({"threshold_lower": 0.2}, ((0.2, 1.0), True, False), ((0.2, 1.0), True, False)),
    ({"threshold_upper": 0.7}, ((0.5, 0.7), True, False), ((0.5, 0.7), True, False)),
    ({"threshold_lower": 0, "threshold_upper": 2}, ((0, 2), True, False), ((0, 2), True, False)),
    ({"ignore_lower_threshold": False}, ((0.5, 1.0), False, False), ((0.5, 1.0), False, False)),
    ({"ignore_upper_threshold": True}, None, None),
    ({"ignore_lower_threshold": 0, "ignore_upper_threshold": 1}, ((0.5, 1.0), False, True),
     ((0.5, 1.0), False, True)),
    ({"ignore_lower_threshold": [1], "ignore_upper_threshold": "yes"}, None, None),
]


@pytest.mark.parametrize("given, accuracy, bias", SETTINGS, ids=[str(s[0]) for s in SETTINGS])
def test_the_threshold_settings_table(given, accuracy, bias):
    for cls, want in [(AccuracyMetricsScanPipeline, accuracy), (BiasMetricsScanPipeline, bias)]:
        if want is None:
            with pytest.raises(ValueError, match=r"^Both the upper and lower threshold cannot be ignored\.$"):
                cls(lending(rows=50), bias_params=PARAMS, **given)
            continue
        pipe = cls(lending(rows=50), bias_params=PARAMS, **given)
        interval, ignore_lower, ignore_upper = want
        assert pipe.threshold_interval == interval
        assert [type(b) for b in pipe.threshold_interval] == [type(b) for b in interval]
        assert pipe.ignore_lower_threshold is ignore_lower and pipe.ignore_upper_threshold is ignore_upper


def test_no_predictions_and_no_model_is_refused_when_the_steps_are_built():
    pipe = BiasMetricsScanPipeline(lending(), bias_params=PARAMS)
    with pytest.raises(ValueError, match="needs a model to predict with"):
        pipe.run()
    assert pipe.state is PipelineState.IDLE and pipe.steps is None


@pytest.mark.parametrize("cls, family", [(CalculateAccuracyMetrics, "accuracy"), (CalculateBiasMetrics, "bias")])
def test_calculation_steps_refuse_missing_inputs(cls, family):
    with pytest.raises(ValueError, match=rf"^Input feature\(s\) need to be specified in order to calculate {family} "):
        cls()
    blank = "  " if family == "accuracy" else " "
    with pytest.raises(ValueError) as error:
        cls(x=pd.DataFrame())
    assert str(error.value) == f"Output labels/values need to be specified in order to{blank}calculate {family} metrics."


# ---------------------------------------------------------------- the test step's texts

def run_test_step(metrics, *args, masks=None):
    store = Store()
    store.metrics = metrics
    if masks is not None:
        store.segment_masks, store.segment_business_rules = masks
    pipe = Pipeline(steps=[metric_module.TestMetricIssue(*args)], store=store)
    pipe.run()
    return pipe


def test_metric_step_example_with_its_log_lines(caplog):
    with caplog.at_level(logging.INFO):
        pipe = run_test_step({"accuracy": 0.3}, (0.5, 1.0), None, ACCURACY_METRICS_REGISTRY)
    [issue] = pipe.get_issues_output()
    assert (issue.name, issue.metric, issue.metric_value, issue.segment, issue.threshold, issue.feature) == (
        "accuracy_below_threshold", accuracy, 0.3, "all", (0.5, 1.0), None)
    assert [(a.name, a.total_issues_tested, a.issues_found) for a in pipe.get_aggregate_issues()] == [
        ("accuracy_below_threshold", 1, 1), ("accuracy_above_threshold", 1, 0)]
    assert pipe.store.issues_summary.to_dict("records") == [
        {"issue": "accuracy_below_threshold", "feature": None, "metric": "accuracy", "segment": ["all"]}]
    messages = [r.getMessage() for r in caplog.records]
    assert "Threshold issues ['accuracy_below_threshold', 'accuracy_above_threshold']" in messages
    assert "Min threshold = 0.5, Max threshold = 1.0" in messages
    [segment] = pipe.get_segments()
    assert segment.tags == {"accuracy", "true_pos_rate", "true_neg_rate"} and not segment.is_global


def test_metric_step_widening_and_empty_cases(caplog):
    with caplog.at_level(logging.INFO):
        pipe = run_test_step({"accuracy": 0.3}, (0.5, 1.0), {}, ACCURACY_METRICS_REGISTRY, True, False)
    assert pipe.get_issues_output() == []
    assert [(a.name, a.total_issues_tested) for a in pipe.get_aggregate_issues()] == [("accuracy_above_threshold", 1)]
    messages = [r.getMessage() for r in caplog.records]
    assert "Threshold issues ['accuracy_above_threshold']" in messages
    assert "Min threshold = 0.3, Max threshold = 1.0" in messages
    caplog.clear()
    with caplog.at_level(logging.INFO):
        pipe = run_test_step({"accuracy": 0.3}, (0.5, 1.0), None, ACCURACY_METRICS_REGISTRY, True, True)
    assert "Threshold issues []" in [r.getMessage() for r in caplog.records] and pipe.get_aggregate_issues() == []
    pipe = run_test_step({}, (0.5, 1.0), None, ACCURACY_METRICS_REGISTRY,
                         masks=({"all": np.array([True, False]), "g": [True]}, {"all": "rule", "g": "g"}))
    assert list(pipe.store.issues_summary.columns) == ["issue", "feature", "metric", "segment"]
    assert pipe.store.issues_summary.empty and [s.number_of_samples for s in pipe.get_segments()] == [1, 1]


def test_metric_step_failures_keep_what_was_handed_over():
    with pytest.raises(TypeError):
        run_test_step({"accuracy": 0.3}, (0.5, 1.0))
    store = Store()
    store.metrics = {"accuracy": 0.3, "unknown": 0.2}
    pipe = Pipeline(steps=[metric_module.TestMetricIssue((0.5, 1.0), None, ACCURACY_METRICS_REGISTRY)], store=store)
    with pytest.raises(KeyError, match="unknown"):
        pipe.run()
    assert pipe.state is PipelineState.FAILED and len(pipe.get_issues_output()) == 1
    assert pipe.get_aggregate_issues() == [] and not hasattr(store, "issues_summary")
    with pytest.raises(ValueError, match=r"^The lower threshold cannot be greater than the upper threshold\.$"):
        run_test_step({"accuracy": 0.3}, (0.8, 0.2), None, ACCURACY_METRICS_REGISTRY)


# ---------------------------------------------------------------- the pipelines on a model

def fresh_model(depth=1):
    return Model(DecisionTreeClassifier(max_depth=depth, random_state=0))


def test_a_poor_and_unfair_model_is_flagged_by_default():
    data = lending()
    accuracy_pipe = AccuracyMetricsScanPipeline(data, fresh_model(), bias_params=PARAMS)
    accuracy_pipe.run()
    predicted = accuracy_pipe.model.predict(data.features_validation)
    valid = data.target_validation
    stored = accuracy_pipe.store.metrics
    assert list(stored) == ["accuracy", "true_pos_rate", "true_neg_rate"]
    assert stored["accuracy"] == pytest.approx(accuracy_score(valid, predicted))
    assert stored["true_pos_rate"] == pytest.approx(recall_score(valid, predicted))
    assert stored["true_neg_rate"] == pytest.approx(recall_score(valid, predicted, pos_label=0))
    assert "true_pos_rate_below_threshold" in {i.name for i in accuracy_pipe.get_issues_output()}
    assert accuracy_pipe.threshold_interval == (0.5, 1.0)
    assert (accuracy_pipe.ignore_lower_threshold, accuracy_pipe.ignore_upper_threshold) == (False, True)
    assert [type(s) for s in accuracy_pipe.steps] == [FitModelStep, CalculateAccuracyMetrics, metric_module.TestMetricIssue]

    bias_pipe = BiasMetricsScanPipeline(data, fresh_model(), bias_params=PARAMS)
    bias_pipe.run()
    protected = data.protected_validation.to_numpy()
    men, women = protected == "M", protected == "F"
    parity = predicted[men].mean() - predicted[women].mean()
    assert bias_pipe.store.metrics["demographic_parity"] == pytest.approx(abs(parity))
    opportunity = recall_score(valid[men], predicted[men]) - recall_score(valid[women], predicted[women])
    assert bias_pipe.store.metrics["equal_opportunity"] == pytest.approx(abs(opportunity))
    assert list(bias_pipe.store.metrics) == [m.__name__ for m in BIAS_METRICS_REGISTRY]
    assert "demographic_parity_above_threshold" in {i.name for i in bias_pipe.get_issues_output()}
    assert bias_pipe.threshold_interval == (0.0, 0.1)
    summary = bias_pipe.get_issues_summary()
    assert list(summary["issue"]) == [i.name for i in bias_pipe.get_issues_output()]


def test_the_declared_defaults_given_explicitly_behave_as_the_parts_say():
    pipe = AccuracyMetricsScanPipeline(lending(), fresh_model(), bias_params=PARAMS, threshold_lower=0.5,
                                       threshold_upper=1.0, metric_filter=["true_pos_rate"])
    pipe.run()
    assert (pipe.ignore_lower_threshold, pipe.ignore_upper_threshold) == (True, False)
    assert list(pipe.store.metrics) == ["true_pos_rate"] and pipe.get_issues_output() == []
    assert pipe.get_segments()[0].tags == {"accuracy", "true_pos_rate", "true_neg_rate"}


def test_a_refit_rerun_scores_the_new_model(caplog):
    data = lending()
    model = fresh_model()
    pipe = AccuracyMetricsScanPipeline(data, model, refit=True, bias_params=PARAMS)
    pipe.run()
    first = dict(pipe.store.metrics)
    model.model_architecture.set_params(max_depth=4)
    with caplog.at_level(logging.INFO):
        pipe.run()
    predicted = model.predict(data.features_validation)
    assert pipe.store.metrics["true_pos_rate"] == pytest.approx(recall_score(data.target_validation, predicted))
    assert pipe.store.metrics != first
    assert "Refitting model" in [r.getMessage() for r in caplog.records]


def test_dataset_predictions_are_used_without_a_model(caplog):
    data = lending(predictions=True)
    with caplog.at_level(logging.WARNING):
        pipe = AccuracyMetricsScanPipeline(data, bias_params=PARAMS, threshold_lower=0.5, ignore_lower_threshold=False)
    assert any(r.getMessage().startswith("Pellar removed the column encoding") for r in caplog.records)
    pipe.run()
    assert [type(s) for s in pipe.steps] == [CalculateAccuracyMetrics, metric_module.TestMetricIssue]
    assert pipe.store.metrics["accuracy"] == pytest.approx(
        accuracy_score(data.target_validation, data.features_validation["zone"]))


class StandInFrame:
    """A frame type of a backend that brings its own predictions handler."""

    def __init__(self, frame):
        self.frame = frame


def test_a_registered_predictions_handler_is_used_for_its_frame_type():
    calls = []

    def handler(model, frame, prediction_label=None, target_label=None, exclude_labels=None):
        calls.append((prediction_label, list(exclude_labels)))
        return StandInFrame(frame.frame.assign(**{prediction_label: frame.frame["zone"]})), prediction_label

    calculation_handlers.proxy_calculation_for_type("predictions", StandInFrame)(handler)
    try:
        x = StandInFrame(pd.DataFrame({"zone": [1, 0, 1, 0]}))
        step = CalculateAccuracyMetrics(metric_filter=[], x=x, label="approved", bias_params=PARAMS)
        store = Store()
        pipe = Pipeline(steps=[step], store=store)
        pipe.model = fresh_model()
        pipe.run()
        pipe.run()
    finally:
        del calculation_handlers.GENERIC_CALCULATION_HANDLERS["predictions"][StandInFrame]
    assert len(calls) == 2 and calls[0][0].startswith("predictions_") and len(calls[0][0]) == 12 + 36
    assert step.pred == calls[1][0] and step.pred in step.x.frame.columns and store.metrics == {}


def test_bias_values_are_absolute_and_nan_stays_nan():
    x = pd.DataFrame({"f": range(8)})
    label = pd.Series([1, 1, 0, 0, 1, 1, 0, 0])
    pred = pd.Series([1, 1, 0, 0, 1, 0, 0, 0])
    protected = pd.Series(["F", "F", "F", "F", "M", "M", "M", "M"])
    step = CalculateBiasMetrics(metric_filter=["equal_opportunity", "individual_fairness_cf"], x=x, pred=pred,
                                label=label, protected=protected, bias_params=PARAMS)
    store = Store()
    Pipeline(steps=[step], store=store).run()
    assert store.metrics["equal_opportunity"] == pytest.approx(0.5)  # 0.5 - 1.0 for the privileged group
    assert math.isnan(store.metrics["individual_fairness_cf"])


def test_a_restored_pipeline_keeps_its_family():
    import pickle

    pipe = BiasMetricsScanPipeline(lending(predictions=True), bias_params=PARAMS)
    restored = pickle.loads(pickle.dumps(pipe))
    assert type(restored) is BiasMetricsScanPipeline
    restored.store.dataset = pipe.store.dataset
    restored.run()
    assert list(restored.store.metrics) == [m.__name__ for m in BIAS_METRICS_REGISTRY]


def test_restored_steps_keep_their_settings_and_only_the_bias_step_has_protected_values():
    import pickle

    test = metric_module.TestMetricIssue((0.2, 0.9), {"accuracy": (0.6, 1.0)}, [], True, False)
    again = pickle.loads(pickle.dumps(test))
    assert (again.threshold_interval, again.threshold_lookup, again.metrics_list, again.ignore_lower_threshold,
            again.ignore_upper_threshold) == ((0.2, 0.9), {"accuracy": (0.6, 1.0)}, [], True, False)
    x, label = pd.DataFrame({"a": [1, 2]}), pd.Series([0, 1])
    bias = pickle.loads(pickle.dumps(CalculateBiasMetrics(x=x, label=label, protected=pd.Series(["F", "M"]),
                                                          bias_params=PARAMS, metric_filter=["demographic_parity"])))
    assert list(bias.protected) == ["F", "M"] and bias.metric_filter == ["demographic_parity"]
    assert bias.exclude_features == [] and bias.x.equals(x)
    accuracy = CalculateAccuracyMetrics(x=x, label=label, bias_params=PARAMS)
    assert not hasattr(accuracy, "protected") and "protected" not in accuracy.__getstate__()
