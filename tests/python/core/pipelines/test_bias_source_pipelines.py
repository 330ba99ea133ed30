"""The bias-source pipelines and the debias pipeline over a real data pipeline: their defaults,
the model they evaluate, re-segmenting a repaired dataset, the debias KPIs and the views."""

import gc
import json
import logging
import weakref

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.core.metrics.accuracy import accuracy, true_pos_rate
from pellar_navlet.core.metrics.bias import equal_opportunity
from pellar_navlet.core.measures import pearsons, spearmans
from pellar_navlet.core.models.model import DefaultRandomForestClassifier, Model
from pellar_navlet.core.pipelines.data_pipeline import DataPipeline
from pellar_navlet.core.pipelines.debias_pipeline import DebiasPipeline
from pellar_navlet.core.pipelines.identify_pipeline import IdentifyBiasSources
from pellar_navlet.core.pipelines.identify_pipeline_auto import IdentifyBiasSourcesAuto
from pellar_navlet.core.pipelines.step import Step
from pellar_navlet.core.pipelines.steps import (
    DebiasPipelineKPIsStep,
    FitSegmentStep,
    GetGroupLabelStep,
    GetTreeSegmentLabelStep,
    ProfilerStep,
    ProtectedStatsStep,
    RankBiasedSegmentsStep,
)
from pellar_navlet.core.store import Store

WARNING = "Warning: potential data leak. You are evaluating a fitted model."


def logistic():
    return Model(model_architecture=LogisticRegression(max_iter=500))


def baseline_of(credit, bias_params):
    pipeline = DataPipeline(dataset=credit, bias_params=bias_params, model=logistic(),
                            metrics=[accuracy, equal_opportunity])
    pipeline.run()
    return pipeline


@pytest.fixture
def baseline(credit, bias_params):
    return baseline_of(credit, bias_params)


@pytest.fixture(scope="module")
def read_baseline(module_credit, module_bias_params):
    """A baseline once for the module's cases that hang a debias pipeline without steps under it
    and never run it: such a pipeline keeps a store of its own and leaves the baseline as it is."""
    return baseline_of(module_credit, module_bias_params)


@pytest.mark.parametrize("cls, first, profiler_threshold", [
    (IdentifyBiasSources, GetGroupLabelStep, 1000), (IdentifyBiasSourcesAuto, GetTreeSegmentLabelStep, 50)])
def test_defaults_and_where_the_settings_go(cls, first, profiler_threshold):
    pipeline = cls(min_cluster_size=50, cutoff=0.3, continuous_continuous_measure=spearmans)
    steps = pipeline.steps
    assert [type(s) for s in steps] == [first, FitSegmentStep, RankBiasedSegmentsStep, ProfilerStep, ProtectedStatsStep]
    assert cls.TYPE == "identify" and pipeline.random_seed == 4 and pipeline.bias_metric is true_pos_rate
    assert pipeline.fit_metrics == [accuracy] and isinstance(pipeline.model, DefaultRandomForestClassifier)
    assert steps[1].model is pipeline.model and not hasattr(steps[0], "model") and not hasattr(steps[4], "model")
    assert steps[2].cutoff == 0.3 and steps[3].group_threshold == profiler_threshold
    assert steps[4].group_threshold == 50
    # Both pipelines hand their measures to the step that uses them.
    measured = steps[0] if cls is IdentifyBiasSourcesAuto else steps[4]
    assert measured.continuous_continuous_measure is spearmans
    assert pipeline.store.computed_metrics == {} and pipeline.store.diff_metrics == {}
    pipeline.thresholds["proxy_issue"] = (0.0, 0.9)
    assert cls().thresholds["proxy_issue"] == (0.0, 0.5)


def test_a_fitted_model_is_warned_about_once(caplog, credit):
    model = logistic()
    model.fit(credit.features_training, credit.target_training)
    with caplog.at_level(logging.WARNING):
        IdentifyBiasSources(identify_model=model)
    assert caplog.text.count(WARNING) == 1


class Sees(Step):
    def __init__(self):
        self.model = None

    def execute(self, log, pipeline, **kwargs):
        pass


@pytest.mark.parametrize("cls", [IdentifyBiasSources, IdentifyBiasSourcesAuto])
def test_under_a_parent_every_step_with_a_model_gets_the_parents(cls, baseline, caplog):
    step = Sees()
    child = cls(steps=[step])
    debias = DebiasPipeline(data_pipeline=baseline, steps=[child])
    with caplog.at_level(logging.INFO):
        debias.run()
    assert "Using parent model" in caplog.text and child.model is baseline.model and step.model is baseline.model


def test_the_identify_pipeline_reports_the_parents_model():
    assert IdentifyBiasSources().get_algorithm_class_name() is None
    assert IdentifyBiasSourcesAuto().get_algorithm_class_name() == "RandomForest"


class TestDebias:
    def test_a_run_leaves_results_and_its_own_kpis(self, baseline):
        before = dict(baseline.store.kpis)
        identify = IdentifyBiasSources(nr_groups=4, group_def=["unsupervised"], fit_metrics=[accuracy, equal_opportunity],
                                       min_cluster_size=20)
        debias = DebiasPipeline(data_pipeline=baseline, metrics=[accuracy, equal_opportunity], identify_pipeline=identify)
        assert identify.parent is debias and debias.model is baseline.model
        debias.run()
        assert baseline.store.kpis == before and debias.get_kpis() is debias.store.kpis
        kpis = debias.get_kpis()
        assert kpis["nr_pipelines_run"] == 0 and kpis["nr_issues_tested"] == 6 * 4
        assert kpis["nr_issues_found"] == sum(len(s) for s in debias.get_issues_summary().segments)
        assert debias.get_identify_segment_all_labels() == [0, 1, 2, 3]
        x, y, protected = debias.get_identify_segment_by_label(2)
        assert len(x) == len(y) == len(protected) == debias.store.segment_masks[2].sum()
        assert identify.get_issues() is debias.get_issues_summary() and len(identify.get_segments()) == 4
        # A second debias run compares against the baseline, not against the first run.
        again = DebiasPipeline(data_pipeline=baseline, metrics=[accuracy], identify_pipeline=IdentifyBiasSources(
            nr_groups=2, group_def=["unsupervised"], min_cluster_size=20))
        again.run()
        assert baseline.store.kpis == before

    @pytest.mark.parametrize("call, error, message", [
        (lambda d: d.get_identify_segment_by_label(7), ValueError,
         "^7 not in the segments definedby the identify method$"),
        (lambda d: d.get_repaired_dataset(), IndexError, "index out of range"),
        (lambda d: IdentifyBiasSources.from_debias_pipeline(d), IndexError, "index out of range"),
    ])
    def test_view_errors(self, read_baseline, call, error, message):
        debias = DebiasPipeline(data_pipeline=read_baseline, steps=[])
        debias.store.all_segment_labels = [0]
        with pytest.raises(error, match=message):
            call(debias)

    def test_label_views_without_segments(self, read_baseline):
        debias = DebiasPipeline(data_pipeline=read_baseline, steps=[])
        with pytest.raises(AttributeError, match="^there is no mask available for the segment$"):
            debias.get_identify_segment_all_labels()
        debias.store.all_segment_labels = [0]
        with pytest.raises(AttributeError, match="^There is no mask available for the segment$"):
            debias.get_identify_segment_by_label(0)

    @pytest.mark.parametrize("kwargs, error, message", [
        ({}, ValueError, "^The DebiasPipeline needs a DataPipeline object that stores the dataset to be evaluated$"),
    ])
    def test_refusals(self, kwargs, error, message):
        with pytest.raises(error, match=message):
            DebiasPipeline(**kwargs)

    def test_thresholds_keep_first_seen_order_and_one_row_per_value(self, read_baseline):
        debias = DebiasPipeline(data_pipeline=read_baseline, steps=[])
        debias.store.thresholds.extend([
            ("ProtectedStatsStep", "group_threshold", 50), ("RankBiasedSegmentsStep", "cutoff", 0.4),
            ("ProfilerStep", "index_threshold", 20), ("ProfilerStep", "group_threshold", 1000),
            ("ProfilerStep", "descriptive_metric", np.mean), ("ProtectedStatsStep", "group_threshold", 50)])
        frame = debias.get_thresholds()
        assert frame[["threshold", "value"]].values.tolist() == [
            ["group_threshold", 50], ["index_threshold", 20], ["group_threshold", 1000]]
        assert frame.definition[1].startswith("%, used in profiler method")
        assert json.loads(debias.get_thresholds_json())["columns"] == ["threshold", "value", "definition"]
        assert pd.get_option("display.max_colwidth") == 200


class Fixed:
    """An estimator whose predictions are a column of the rows it is given."""

    def fit(self, x, y):
        return self

    def predict(self, x):
        return np.asarray(x)[:, 1]


def test_the_kpi_worked_example(bias_params):
    # Validation rows: 50 privileged positives (5 predicted negative), 40 unprivileged (12).
    sex = ["M"] * 50 + ["F"] * 40
    pred = [0] * 5 + [1] * 45 + [0] * 12 + [1] * 28
    valid = pd.DataFrame({"x": np.arange(90.0), "pred": pred})
    from pellar_navlet.core.datasets.pandas import BiasPandasDataset
    col = {"features_col": ["x", "pred"], "cat_col": [], "cont_col": ["x", "pred"]}
    dataset = BiasPandasDataset(x_train=valid, y_train=pd.Series([1] * 90), protected_train=pd.Series(sex),
                                x_valid=valid, y_valid=pd.Series([1] * 90), protected_valid=pd.Series(sex),
                                x_test=valid, y_test=pd.Series([1] * 90), protected_test=pd.Series(sex),
                                col=col, target_name="y", name="kpi")
    estimator = Fixed()
    baseline = DataPipeline(dataset=dataset, bias_params=bias_params,
                            model=Model(model_architecture=estimator, model_fitted=estimator))
    baseline.store.kpis.update({"diff_priv_unpriv_due_mislabel": 40.0, "nr_customers_mislabeled_due_bias": 6.0,
                                "additional_good_customers_potential_gain": 15.0})
    debias = DebiasPipeline(data_pipeline=baseline, steps=[DebiasPipelineKPIsStep()])
    debias.store.issues_summary = pd.DataFrame({"segments": [[0, 1], [], [0, 1, 2]]})
    debias.store.nr_issues_tested = 6
    debias.store.all_segment_labels = [0, 1, 2, 3]
    debias.run()
    kpis = debias.get_kpis()
    assert kpis["nr_issues_found"] == 5 and kpis["nr_issues_tested"] == 24
    assert [kpis[k] for k in ("percentage_fn_privileged", "percentage_fn_unprivileged", "diff_priv_unpriv_due_mislabel",
                              "nr_customers_mislabeled_due_bias", "additional_good_customers_potential_gain")] == \
        pytest.approx([10.0, 30.0, 20.0, 2.4, 6.0])
    assert [kpis[k] for k in ("decrease_in_diff_priv_unpriv_due_mislabel", "decrease_in_nr_customers_mislabeled_due_bias",
                              "percentage_capture_additional_good_customers")] == pytest.approx([50.0, 60.0, 60.0])


def test_re_segmenting_a_repaired_dataset_leaves_the_earlier_segments_alone(baseline, make_credit, caplog):
    first = IdentifyBiasSources(nr_groups=3, group_def=["unsupervised"], min_cluster_size=20)
    debias = DebiasPipeline(data_pipeline=baseline, identify_pipeline=first)
    debias.run()
    repaired = make_credit(600, 9)
    debias.store.repaired_datasets.append(repaired)
    class Mine(IdentifyBiasSources):
        pass

    again = Mine.from_debias_pipeline(debias, group_def=["unsupervised"], nr_groups=2, min_cluster_size=20)
    assert type(again) is Mine and again.get_dataset() is repaired and again.parent is baseline
    with caplog.at_level(logging.WARNING):
        again.run()
    assert again.store.all_segment_labels == [0, 1, 2, 3, 4] and debias.store.all_segment_labels == [0, 1, 2]
    assert "it belongs to another dataset and is skipped" in caplog.text
    assert list(again.store.segment_bias_metrics) == [3, 4]
    assert set(again.store.sampling_dataframe_clean.segment) == {3, 4}


@pytest.mark.parametrize("cls", [IdentifyBiasSources, IdentifyBiasSourcesAuto])
def test_a_restored_pipeline_keeps_its_settings_and_model(cls):
    pipeline = cls(identify_model=logistic(), fit_metrics=[accuracy, true_pos_rate], random_seed=9,
                   continuous_continuous_measure=spearmans)
    restored = cls.__new__(cls)
    restored.__setstate__(pipeline.__getstate__())
    for name in ("fit_metrics", "bias_metric", "random_seed", "continuous_continuous_measure",
                 "categorical_categorical_measure", "thresholds", "model", "name", "steps"):
        assert getattr(restored, name) is getattr(pipeline, name), name
    assert restored.random_seed == 9 and restored.continuous_continuous_measure is spearmans


@pytest.mark.parametrize("cls", [IdentifyBiasSources, IdentifyBiasSourcesAuto])
def test_a_constructor_that_raises_lets_go_of_the_settings_it_kept(cls):
    class Held:
        pass

    held = Held()
    alive = weakref.ref(held)
    # The settings are kept before the store is read: a store without `set_default` ends the
    # constructor after the metrics were taken.
    with pytest.raises(AttributeError):
        cls(fit_metrics=[held], store=held)
    del held
    gc.collect()
    assert alive() is None


def test_a_segment_view_without_segments_is_raised_from_the_missing_entry(read_baseline):
    debias = DebiasPipeline(data_pipeline=read_baseline, steps=[])
    with pytest.raises(AttributeError) as raised:
        debias.get_identify_segment_all_labels()
    assert isinstance(raised.value.__cause__, AttributeError)
    assert "all_segment_labels" in str(raised.value.__cause__)
    debias.store.all_segment_labels = [0]
    with pytest.raises(AttributeError) as raised:
        debias.get_identify_segment_by_label(0)
    assert isinstance(raised.value.__cause__, AttributeError)
