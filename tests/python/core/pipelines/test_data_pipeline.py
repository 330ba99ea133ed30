"""The data pipeline as a new user runs it: default and own models, store entries, metrics, KPIs and binning."""

import logging
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import accuracy_score, recall_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

from pellar_navlet.core.metrics.accuracy.metrics import accuracy, true_pos_rate
from pellar_navlet.core.metrics.bias.metrics import demographic_parity
from pellar_navlet.core.models.model import DefaultRandomForestClassifier, Model
from pellar_navlet.core.pipelines import (
    BinningStep,
    CalculateMetricsStep,
    DataPipeline,
    DataPipelineKPIsStep,
    FitModelStep,
    PipelineState,
)
from pellar_navlet.core.pipelines.step import Step
from pellar_navlet.core.store import Store

LEAK = "Warning: potential data leak."
PROTECTED = "Pellar removed the column encoding the protected attribute values from the dataset."


def group_rows(dataset, group):
    return (dataset.protected_validation == group).to_numpy()


def check_metrics_against_scikit_learn(pipeline, dataset, predictions):
    y = dataset.target_validation.to_numpy()
    name = pipeline.name
    computed = pipeline.get_metrics_for_pipeline()[name]
    assert computed[0]["true_pos_rate"] == pytest.approx(recall_score(y, predictions))
    assert computed[1]["accuracy"] == pytest.approx(accuracy_score(y, predictions))
    protected = pipeline.get_protected_metrics()[name]
    for entry, metric in zip(protected[:2], [recall_score, accuracy_score]):
        (label_p, privileged, label_u, unprivileged), = entry.values()
        m, f = group_rows(dataset, "M"), group_rows(dataset, "F")
        assert (label_p, label_u) == ("privileged", "unprivileged")
        assert privileged == pytest.approx(metric(y[m], predictions[m]))
        assert unprivileged == pytest.approx(metric(y[f], predictions[f]))
    diff = pipeline.get_diff_metrics()[name]
    assert [list(d) for d in diff] == [["demographic_parity"]]


class TestNewUser:
    def test_the_default_random_forest_end_to_end(self, credit, bias_params, caplog):
        with caplog.at_level(logging.INFO):
            pipeline = DataPipeline(credit, bias_params=bias_params, metrics=[true_pos_rate, accuracy,
                                                                                demographic_parity])
        assert pipeline.name.startswith("DataPipeline") and pipeline.get_model_fit() is None
        assert isinstance(pipeline.get_model(), DefaultRandomForestClassifier) and pipeline.store.model is None
        assert not any(m.startswith(LEAK) for m in caplog.messages)
        assert any(m.startswith(PROTECTED) for m in caplog.messages)
        assert pipeline.store.tags == ["data pipeline"]
        pipeline.run()
        assert pipeline.state == PipelineState.COMPLETE
        assert [type(s).__name__ for s in pipeline.steps] == ["FitModelStep", "CalculateMetricsStep",
                                                              "DataPipelineKPIsStep", "BinningStep"]
        predictions = np.asarray(pipeline.get_model().predict(credit.features_validation))
        check_metrics_against_scikit_learn(pipeline, credit, predictions)
        kpis = pipeline.store.kpis
        assert kpis["nr_pipelines_run"] == 1 and kpis["types_pipeline_run"] == ["data pipeline"]
        y = credit.target_validation.to_numpy()
        for group, key in (("M", "percentage_fn_privileged"), ("F", "percentage_fn_unprivileged")):
            positive = group_rows(credit, group) & (y == 1)
            assert kpis[key] == pytest.approx(100 * (positive & (predictions == 0)).sum() / positive.sum())
        binned = pipeline.store.binned_dataset
        assert set(pipeline.store.feature_thresholds) == {"income", "age", "debt"}
        assert binned.features_training["income"].between(0, 10).all()
        assert binned.features_validation.shape == credit.features_validation.shape
        assert binned.name is None and binned.history[:-1] == credit.history

    def test_a_users_scikit_learn_model_with_a_text_category(self, credit_with_text, bias_params):
        encode = ColumnTransformer([("city", OneHotEncoder(), ["city"])], remainder="passthrough")
        model = Model(model_architecture=make_pipeline(encode, LogisticRegression(max_iter=1000)))
        pipeline = DataPipeline(credit_with_text, bias_params=bias_params, model=model,
                                metrics=[true_pos_rate, accuracy, demographic_parity], name="mine")
        pipeline.run()
        assert pipeline.state == PipelineState.COMPLETE and pipeline.get_algorithm_class_name() == "UserModel"
        predictions = np.asarray(model.predict(credit_with_text.features_validation))
        check_metrics_against_scikit_learn(pipeline, credit_with_text, predictions)
        binned = pipeline.store.binned_dataset.features_validation
        assert binned["city"].tolist() == credit_with_text.features_validation["city"].tolist()

    def test_a_fitted_model_warns_once_and_is_not_refitted(self, credit, bias_params, caplog):
        model = Model(model_architecture=LogisticRegression(max_iter=1000))
        model.fit(credit.features_training, credit.target_training)
        fitted = model.model_fitted
        with caplog.at_level(logging.INFO):
            pipeline = DataPipeline(credit, bias_params=bias_params, model=model)
            pipeline.run()
        assert sum(m.startswith(LEAK) for m in caplog.messages) == 1 and model.model_fitted is fitted
        assert "Fitting model" not in caplog.messages

    def test_a_failing_step_leaves_the_pipeline_failed_with_its_error(self, credit, bias_params):
        class Broken(Step):
            def execute(self, log, pipeline):
                raise ZeroDivisionError("broken step")

        pipeline = DataPipeline(credit, bias_params=bias_params, steps=[Broken()])
        with pytest.raises(ZeroDivisionError, match="^broken step$"):
            pipeline.run()
        assert pipeline.state == PipelineState.FAILED

    def test_an_error_inside_the_users_fit_fails_the_pipeline(self, credit, bias_params):
        class Failing:
            def fit(self, x, y):
                raise AttributeError("inside fit")

        model = Model(model_architecture=Failing())
        pipeline = DataPipeline(credit, bias_params=bias_params, model=model, steps=[DataPipelineKPIsStep()])
        with pytest.raises(AttributeError, match="inside fit"):
            pipeline.run()
        assert pipeline.state == PipelineState.FAILED


class TestConstruction:
    @pytest.mark.parametrize("missing, message", [
        ("dataset", "A DataPipeline object needs a Dataset object to read data from"),
        ("bias_params", "A DataPipeline object needs bias parameters passed in the bias_params variable"),
    ])
    def test_dataset_and_bias_parameters_are_required(self, credit, bias_params, missing, message):
        arguments = {"dataset": credit, "bias_params": bias_params, missing: None}
        with pytest.raises(ValueError, match=f"^{message}$"):
            DataPipeline(**arguments)

    def test_store_entries_and_shared_maps(self, credit, bias_params):
        store = Store()
        store.computed_metrics = {"earlier": [1]}
        first = DataPipeline(credit, bias_params=bias_params, store=store, metrics=[], encoder="enc",
                             issue_storage_limit=5, record_to_db=False, inherit_store=Store())
        assert first.store is store and store.computed_metrics == {"earlier": [1]}
        assert (store.kpis, store.diff_metrics, store.repaired_datasets, store.encoder) == ({}, {}, [], "enc")
        assert first.metrics == [true_pos_rate] and (first.issue_storage_limit, first.record_to_db) == (5, False)
        assert first.get_debias_params_by_key("x") is None and first.auto_debias() is None
        second = DataPipeline(credit, bias_params=bias_params, store=store)
        assert second.name != first.name and first.get_dataset() is credit
        assert first.get_debias_params_all() is bias_params
        assert store.tags == ["data pipeline", "data pipeline"]


    def test_a_pickle_round_trip_keeps_the_settings_and_runs_again(self, bias_params):
        dataset, predictions = kpi_dataset({("M", 1, 1): 3, ("M", 1, 0): 1, ("F", 1, 0): 2, ("F", 1, 1): 2})
        pipeline = DataPipeline(dataset, bias_params=bias_params, model=Fixed(predictions), metrics=["a metric"],
                                encoder="enc", refit=True, name="kept", steps=[DataPipelineKPIsStep()])
        pipeline.run()
        restored = pickle.loads(pickle.dumps(pipeline))
        assert (restored.metrics, restored.encoder, restored.refit, restored.name) == (["a metric"], "enc", True, "kept")
        assert isinstance(restored.model, Fixed) and restored.get_model() is restored.model
        assert restored.state == PipelineState.COMPLETE and restored.log.name.endswith(".kept")
        assert restored.steps[0].type == "data pipeline"
        restored.run()
        assert restored.store.kpis["percentage_fn_unprivileged"] == pipeline.store.kpis["percentage_fn_unprivileged"]


class TestCalculateMetricsStep:
    def test_list_membership_of_each_metric(self, credit, bias_params):
        from pellar_navlet.core.metrics.bias.metrics import equal_opportunity

        model = DefaultRandomForestClassifier()
        model.fit(credit.features_training, credit.target_training)
        pipeline = DataPipeline(credit, bias_params=bias_params, model=model, name="p")
        step = CalculateMetricsStep(x=credit.features_validation, label=credit.target_validation,
                                    protected=credit.protected_validation, bias_params=bias_params,
                                    metrics=[accuracy, equal_opportunity, demographic_parity])
        step.execute(pipeline.log, pipeline)
        assert [list(m) for m in pipeline.store.computed_metrics["p"]] == [["accuracy"], ["demographic_parity"]]
        assert [list(m) for m in pipeline.store.protected_metrics["p"]] == [
            ["accuracy"], ["equal_opportunity"], ["demographic_parity"]]
        assert [list(m) for m in pipeline.store.diff_metrics["p"]] == [["equal_opportunity"], ["demographic_parity"]]

    def test_own_predictions_are_made_again_and_given_ones_kept(self, credit, bias_params):
        model = DefaultRandomForestClassifier()
        pipeline = DataPipeline(credit, bias_params=bias_params, model=model, name="p")
        model.fit(credit.features_training, credit.target_training)
        made = CalculateMetricsStep(x=credit.features_validation, label=credit.target_validation,
                                    protected=credit.protected_validation, bias_params=bias_params)
        made.execute(pipeline.log, pipeline)
        first = made.pred
        model.fit(credit.features_training.iloc[:50], credit.target_training.iloc[:50])
        made.execute(pipeline.log, pipeline)
        assert made.pred is not first
        assert np.array_equal(made.pred, model.predict(credit.features_validation))
        given = np.ones(len(credit.target_validation), dtype=int)
        kept = CalculateMetricsStep(x=credit.features_validation, pred=given, label=credit.target_validation,
                                    protected=credit.protected_validation, bias_params=bias_params)
        pipeline.model = None
        kept.execute(pipeline.log, pipeline)
        kept.execute(pipeline.log, pipeline)
        assert kept.pred is given and pipeline.store.computed_metrics["p"] == [{"true_pos_rate": 1.0}]


class Fixed:
    """A fitted model whose predictions are given."""

    model_fitted = "fitted"

    def __init__(self, predictions):
        self.predictions = predictions

    def predict(self, x):
        return self.predictions


def kpi_dataset(counts):
    """Validation rows per (group, target, prediction) as given by `counts`."""
    from pellar_navlet.core.datasets.pandas import BiasPandasDataset

    rows = [(g, t, p) for (g, t, p), n in counts.items() for _ in range(n)]
    groups, targets, predictions = (list(c) for c in zip(*rows))
    x = pd.DataFrame({"a": np.arange(len(rows), dtype=float)})
    empty = pd.DataFrame({"a": [1.0]})
    dataset = BiasPandasDataset(x_train=empty, y_train=pd.Series([1]), protected_train=pd.Series(["M"]),
                                x_valid=x, y_valid=pd.Series(targets), protected_valid=pd.Series(groups),
                                x_test=empty, y_test=pd.Series([1]), protected_test=pd.Series(["M"]),
                                col={"features_col": ["a"], "cat_col": [], "cont_col": ["a"]})
    return dataset, np.array(predictions)


class TestKpis:
    @pytest.mark.parametrize("counts, expected", [
        ({("M", 1, 1): 45, ("M", 1, 0): 5, ("F", 1, 1): 32, ("F", 1, 0): 8, ("F", 0, 0): 7},
         (10.0, 20.0, 10.0, 0.8, 2.0)),
        ({("M", 1, 0): 8, ("M", 1, 1): 32, ("F", 1, 0): 5, ("F", 1, 1): 45}, (20.0, 10.0, 0.0, 0.0, 0.0)),
        ({("M", 1, 0): 1, ("M", 1, 1): 3, ("F", 0, 0): 4}, (25.0, 0.0, 0.0, 0.0, 0.0)),
    ])
    def test_false_negative_kpis(self, bias_params, counts, expected, caplog):
        dataset, predictions = kpi_dataset(counts)
        pipeline = DataPipeline(dataset, bias_params=bias_params, model=Fixed(predictions),
                                steps=[DataPipelineKPIsStep()])
        pipeline.store.kpis["other"] = "kept"
        pipeline.add_tag("data pipeline")
        with caplog.at_level(logging.WARNING):
            pipeline.run()
        kpis = pipeline.store.kpis
        assert tuple(kpis[k] for k in ("percentage_fn_privileged", "percentage_fn_unprivileged",
                                       "diff_priv_unpriv_due_mislabel", "nr_customers_mislabeled_due_bias",
                                       "additional_good_customers_potential_gain")) == pytest.approx(expected)
        assert kpis["types_pipeline_run"] == ["data pipeline"] and kpis["other"] == "kept"
        assert (kpis["decrease_in_diff_priv_unpriv_due_mislabel"], kpis["percentage_capture_additional_good_customers"]
                ) == (0, 0)
        without_positives = ("F", 1, 0) not in counts and ("F", 1, 1) not in counts
        assert any("unprivileged group" in m for m in caplog.messages) == without_positives

    def test_missing_dataset_or_model_end_the_step_quietly(self, credit, bias_params, caplog):
        pipeline = DataPipeline(credit, bias_params=bias_params, steps=[DataPipelineKPIsStep()])
        pipeline.model = None
        with caplog.at_level(logging.ERROR):
            pipeline.run()
        del pipeline.store.dataset
        pipeline.run()
        assert pipeline.state == PipelineState.COMPLETE
        assert [r.getMessage() for r in caplog.records if r.levelno == logging.ERROR] == ["There is no model available for the baseline pipeline",
                                   "There is no dataset available for the baseline pipeline"]
        assert set(pipeline.store.kpis) == {"nr_pipelines_run", "types_pipeline_run"}


class TestFitModelStep:
    @pytest.mark.parametrize("prefit, refit, line", [
        (False, False, "Fitting model"), (False, True, "Fitting model"), (True, True, "Refitting model"),
        (True, False, None),
    ])
    def test_fit_decision(self, credit, bias_params, prefit, refit, line, caplog):
        model = Model(model_architecture=LogisticRegression(max_iter=1000))
        if prefit:
            model.fit(credit.features_training, credit.target_training)
        before = model.model_fitted
        pipeline = DataPipeline(credit, bias_params=bias_params, model=model,
                                steps=[FitModelStep(credit.features_training, credit.target_training, refit=refit)])
        with caplog.at_level(logging.INFO):
            pipeline.run()
        lines = [m for m in caplog.messages if m in ("Fitting model", "Refitting model")]
        assert lines == ([line] if line else []) and model.model_fitted is not None
        assert (model.model_fitted is before) == (line is None)


class TestBinningOnTheDataPipeline:
    def test_default_levels_and_an_explicit_median(self):
        assert BinningStep().binning_quantiles == [0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]
        assert BinningStep([]).binning_quantiles == BinningStep().binning_quantiles
        assert BinningStep([0.5]).binning_quantiles == [0.5]


@pytest.mark.parametrize("entries, message", [
    ({}, "There is no dataset available for the baseline pipeline"),
    ({"dataset": "rows"}, "There is no model available for the baseline pipeline"),
], ids=["dataset", "model"])
def test_a_missing_baseline_part_is_logged_with_the_error_caught(caplog, entries, message):
    from pellar_navlet.core.pipelines.pipeline import Pipeline

    store = Store()
    store.tags = ["data"]
    for name, value in entries.items():
        setattr(store, name, value)
    pipeline = Pipeline(steps=[DataPipelineKPIsStep()], store=store, record_to_db=False)
    with caplog.at_level(logging.ERROR):
        pipeline.run()
    (record,) = [r for r in caplog.records if r.getMessage() == message]
    kind, error, _ = record.exc_info
    assert kind is AttributeError and isinstance(error, AttributeError)
    assert ("get_model" if entries else "dataset") in str(error)
    assert "AttributeError: " in logging.Formatter().format(record)
