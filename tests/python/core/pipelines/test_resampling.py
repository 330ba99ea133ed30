"""Resampling of segments and the repaired datasets, against NumPy's generator, pandas
reweighing factors and fairlearn's demographic parity."""

import gc
import logging
import pickle
import types
import weakref

import numpy as np
import pandas as pd
import pytest
from fairlearn.metrics import MetricFrame, demographic_parity_difference, false_negative_rate
from sklearn.linear_model import LogisticRegression

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.metrics.accuracy import accuracy
from pellar_navlet.core.metrics.bias import equal_opportunity
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.pipelines import (
    DataPipeline,
    CalculatePipelineChangeStatsStep,
    CalculateRepairedMetricsStep,
    DebiasPipeline,
    EvaluateDebiasPipeline,
    FitRepairedModelStep,
    IdentifyBiasSources,
    RepairResamplePipeline,
    ResampleBiasedSegmentsStep,
    ResampleCustomSegmentsStep,
    ResampleUnbiasedSegmentsStep,
    make_repaired_dataset,
    resample_group,
)
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.store import Store

PARAMS = BiasParams(protected="sex", privileged="M", unprivileged="F", positive_outcome_label=1,
                    negative_outcome_label=0)


def cells(unpriv_pos, priv_pos, unpriv_neg, priv_neg):
    label = [1] * (unpriv_pos + priv_pos) + [0] * (unpriv_neg + priv_neg)
    protected = ["F"] * unpriv_pos + ["M"] * priv_pos + ["F"] * unpriv_neg + ["M"] * priv_neg
    data = np.arange(len(label) * 2, dtype=float).reshape(-1, 2)
    return data, np.array(label), np.array(protected)


@pytest.mark.parametrize("ratio, rows", [(1, 140), (0.5, 100), (0, 60), (2, 220)])
def test_the_target_sizes_of_a_segment(ratio, rows):
    data, label, protected = cells(10, 30, 40, 20)
    x, y, p, positions = resample_group(data, label, protected, 1, 0, ["M"], ["F"], ratio, 4)
    assert len(x) == len(y) == len(p) == rows
    sizes = [len(a) for a in positions]
    assert sizes[0] == sizes[1] and sizes[2] == sizes[3] and sum(sizes) == rows


def test_draws_follow_numpys_generator_in_the_cell_order():
    data, label, protected = cells(10, 30, 40, 20)
    x, y, p, positions = resample_group(data, label, protected, 1, 0, "M", "F", 1, 7)
    rng = np.random.default_rng(7)
    expected = [rng.choice(np.arange(0, 10), 30, replace=True), rng.choice(np.arange(10, 40), 30, replace=True),
                rng.choice(np.arange(40, 80), 40, replace=True), rng.choice(np.arange(80, 100), 40, replace=True)]
    for got, want in zip(positions, expected):
        np.testing.assert_array_equal(got, want)
    order = np.concatenate(expected)
    np.testing.assert_array_equal(x, data[order])
    np.testing.assert_array_equal(y, label[order])
    np.testing.assert_array_equal(p, protected[order])


def test_an_empty_cell_keeps_its_outcome_and_the_negative_draws_come_first():
    data, label, protected = cells(10, 0, 40, 20)
    _, _, _, positions = resample_group(data, label, protected, 1, 0, ["M"], ["F"], 1, 3)
    np.testing.assert_array_equal(positions[0], np.arange(10))
    assert len(positions[1]) == 0
    rng = np.random.default_rng(3)
    np.testing.assert_array_equal(positions[2], rng.choice(np.arange(10, 50), 40, replace=True))


def test_after_ratio_one_the_reweighing_factors_are_one_and_parity_holds():
    data, label, protected = cells(10, 30, 40, 20)
    _, y, p, _ = resample_group(data, label, protected, 1, 0, ["M"], ["F"], 1, 4)
    frame = pd.DataFrame({"group": p, "label": y})
    n = len(frame)
    n_g = frame.groupby("group").size()
    n_c = frame.groupby("label").size()
    n_gc = frame.groupby(["group", "label"]).size()
    factors = [n_g[g] * n_c[c] / (n * n_gc[g, c]) for g, c in n_gc.index]
    assert factors == [1.0] * 4
    assert demographic_parity_difference(y, y, sensitive_features=p) == 0


def store_of(dataset, **entries):
    store = Store()
    store.dataset = dataset
    store.bias_params = PARAMS
    for key, value in entries.items():
        setattr(store, key, value)
    return store


@pytest.fixture
def planted(credit_with_text):
    return credit_with_text


class TestSteps:
    def test_unbiased_segments_keep_the_labelling_order_and_leave_biased_rows_out(self, planted):
        rows = planted.number_of_training_samples
        city = planted.features_training["city"].to_numpy()
        masks = {label: city == name for label, name in enumerate(["Lyon", "Paris", "Nice"])}
        store = store_of(planted, segment_masks=masks, all_segment_labels=[0, 1, 2], biased_segment_labels=[1])
        step = ResampleUnbiasedSegmentsStep()
        pipeline = RepairResamplePipeline(steps=[step], store=store)
        pipeline.run()
        assert step.feature_list == [0, 2]
        (repaired,) = store.repaired_datasets
        assert set(repaired.features_training["city"]) == {"Lyon", "Nice"}
        assert repaired.name == "ResampleUnbiasedSegmentsStep" and repaired.protected_name == planted.protected_name
        assert repaired.target_name == planted.target_name and len(repaired.history) == len(planted.history) + 1
        pd.testing.assert_frame_equal(repaired.features_validation, planted.features_validation)
        assert list(store.resampling_indx) == [0, 2]
        assert store.thresholds == [("ResampleUnbiasedSegmentsStep", "ratio_resample", 1)]
        assert store.tags[-1] == "Repair - Resample unbiased groups" and rows == len(city)

    def test_biased_segments_and_their_missing_list(self, planted, caplog):
        masks = {"a": np.ones(planted.number_of_training_samples, dtype=bool)}
        store = store_of(planted, segment_masks=masks, biased_segment_labels=["a"])
        pipeline = Pipeline(steps=[ResampleBiasedSegmentsStep()], store=store)
        pipeline.random_seed = 4
        with caplog.at_level(logging.INFO):
            pipeline.run()
        assert "Biased Segments = ['a']" in caplog.text and len(store.repaired_datasets) == 1
        bare = store_of(planted)
        pipeline = Pipeline(steps=[ResampleBiasedSegmentsStep()], store=bare)
        pipeline.random_seed = 4
        pipeline.run()
        assert not hasattr(bare, "repaired_datasets")
        assert "failed to retrieve a list of biased segments" in caplog.text

    @pytest.mark.parametrize("step, message", [
        (ResampleBiasedSegmentsStep, "failed to retrieve a list of biased segments"),
        (ResampleUnbiasedSegmentsStep, "failed to retrieve a list of all segment labels"),
    ], ids=["biased", "unbiased"])
    def test_a_missing_segment_list_is_logged_with_the_error_caught(self, planted, caplog, step, message):
        pipeline = Pipeline(steps=[step()], store=store_of(planted))
        pipeline.random_seed = 4
        with caplog.at_level(logging.ERROR):
            pipeline.run()
        (record,) = [r for r in caplog.records if message in r.getMessage()]
        assert record.exc_info[0] is AttributeError and isinstance(record.exc_info[1], AttributeError)

    def test_custom_masks_of_the_wrong_length_are_skipped(self, planted, caplog):
        rows = planted.number_of_training_samples
        store = store_of(planted)
        step = ResampleCustomSegmentsStep(segment_masks={"short": np.ones(rows - 1, dtype=bool),
                                                         "long": np.ones(rows + 1, dtype=bool)})
        pipeline = RepairResamplePipeline(steps=[step], store=store)
        with caplog.at_level(logging.WARNING):
            pipeline.run()
        # One wording for a mask shorter or longer than the training split; each is skipped.
        warned = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
        assert warned.count("Length of mask for segment is shorter than the length of the training dataset") == 2
        assert not hasattr(store, "repaired_datasets")
        step.segment_masks = {"all": np.ones(rows, dtype=bool)}
        pipeline.run()
        (repaired,) = store.repaired_datasets
        counts = pd.crosstab(repaired.protected_training, repaired.target_training)
        assert counts.loc["F", 1] == counts.loc["M", 1] and counts.loc["F", 0] == counts.loc["M", 0]

    def test_a_step_draws_the_rows_resample_group_draws_for_its_segment(self, planted):
        city = planted.features_training["city"].to_numpy()
        mask = city == "Paris"
        store = store_of(planted)
        RepairResamplePipeline(steps=[ResampleCustomSegmentsStep(segment_masks={"p": mask})], store=store,
                               random_seed=9).run()
        (repaired,) = store.repaired_datasets
        x, y, p, positions = resample_group(planted.features_training.to_numpy()[mask],
                                            planted.target_training.to_numpy()[mask],
                                            planted.protected_training.to_numpy()[mask], 1, 0, "M", "F", 1, 9)
        np.testing.assert_array_equal(repaired.features_training.to_numpy(), x)
        np.testing.assert_array_equal(repaired.target_training.to_numpy(), y)
        np.testing.assert_array_equal(repaired.protected_training.to_numpy(), p)
        for got, want in zip(store.resampling_indx["p"], positions):
            np.testing.assert_array_equal(got, want)

    def test_a_listed_mask_of_the_wrong_length_ends_the_step(self, planted):
        store = store_of(planted, segment_masks={0: np.ones(3, dtype=bool)})
        pipeline = RepairResamplePipeline(steps=[ResampleUnbiasedSegmentsStep(feature_list=[0])], store=store)
        with pytest.raises(IndexError, match="3 entries"):
            pipeline.run()
        assert not hasattr(store, "resampling_indx")

    def test_with_every_segment_biased_nothing_is_drawn_and_no_dataset_is_made(self, planted):
        rows = planted.number_of_training_samples
        store = store_of(planted, segment_masks={0: np.ones(rows, dtype=bool)}, all_segment_labels=[0],
                         biased_segment_labels=[0])
        step = ResampleUnbiasedSegmentsStep()
        RepairResamplePipeline(steps=[step], store=store).run()
        assert step.feature_list == [] and store.thresholds == [("ResampleUnbiasedSegmentsStep", "ratio_resample", 1)]
        assert not hasattr(store, "repaired_datasets") and not hasattr(store, "resampling_indx")

    def test_the_repair_pipeline_defaults(self):
        pipeline = RepairResamplePipeline()
        (step,) = pipeline.steps
        assert isinstance(step, ResampleUnbiasedSegmentsStep) and step.ratio_resample == 1 and step.feature_list is None
        assert pipeline.random_seed == 4 and pipeline.TYPE == "repair"
        assert pipeline.get_debias_params_all() == [] and pipeline.get_debias_params_all() is not pipeline.get_debias_params_all()

    def test_make_repaired_dataset_refuses_a_missing_description(self, planted):
        with pytest.raises(ValueError, match="col must not be None"):
            make_repaired_dataset(planted, planted.features_training, planted.target_training,
                                  planted.protected_training, planted.features_validation, planted.target_validation,
                                  planted.protected_validation, planted.features_testing, planted.protected_testing,
                                  planted.target_testing, None, "x")


class TestDebiasRepair:
    def test_bias_parameters_given_as_a_stand_in_give_the_same_kpis(self, credit):
        # A caller's own object with the record's five attributes reads as BiasParams does.
        stand_in = types.SimpleNamespace(protected=PARAMS.protected, privileged=PARAMS.privileged,
                                         unprivileged=PARAMS.unprivileged,
                                         positive_outcome_label=PARAMS.positive_outcome_label,
                                         negative_outcome_label=PARAMS.negative_outcome_label)
        kpis = []
        for params in (PARAMS, stand_in):
            baseline = DataPipeline(dataset=credit, bias_params=params, model=Model(
                model_architecture=LogisticRegression(max_iter=500)), metrics=[accuracy, equal_opportunity])
            baseline.run()
            debias = DebiasPipeline(data_pipeline=baseline, metrics=[accuracy, equal_opportunity],
                                    identify_pipeline=IdentifyBiasSources(nr_groups=4, group_def=["unsupervised"],
                                                                          min_cluster_size=20),
                                    repair_pipeline=RepairResamplePipeline())
            debias.run()
            kpis.append(debias.get_kpis())
        assert kpis[0] == kpis[1] and kpis[0]

    def test_a_grouping_that_finds_no_segment_ends_the_road_with_nothing_repaired(self, credit, caplog):
        # The cities' outcomes by sex are alike, so no level stands alone beyond chance.
        baseline = DataPipeline(dataset=credit, bias_params=PARAMS, model=Model(model_architecture=LogisticRegression(
            max_iter=500)), metrics=[accuracy, equal_opportunity])
        baseline.run()
        debias = DebiasPipeline(data_pipeline=baseline, metrics=[accuracy, equal_opportunity],
                                identify_pipeline=IdentifyBiasSources(group_def=["feature_level"]),
                                repair_pipeline=RepairResamplePipeline())
        debias.run()
        assert debias.store.all_segment_labels == [] and debias.store.segment_masks == {}
        kpis = debias.get_kpis()
        assert kpis["nr_issues_found"] == 0 and kpis["decrease_in_diff_priv_unpriv_due_mislabel"] == 0.0
        assert "The repair left no repaired dataset" in caplog.text

    def test_the_repair_road_refits_a_copy_counts_changes_and_writes_kpis(self, credit, caplog):
        baseline = DataPipeline(dataset=credit, bias_params=PARAMS, model=Model(model_architecture=LogisticRegression(
            max_iter=500)), metrics=[accuracy, equal_opportunity])
        baseline.run()
        fitted_before = baseline.model.model_fitted
        identify = IdentifyBiasSources(nr_groups=4, group_def=["unsupervised"], min_cluster_size=20)
        repair = RepairResamplePipeline()
        debias = DebiasPipeline(data_pipeline=baseline, metrics=[accuracy, equal_opportunity],
                                identify_pipeline=identify, repair_pipeline=repair)
        assert debias.model is baseline.model
        assert [type(s).__name__ for s in debias.steps] == [
            "IdentifyBiasSources", "RepairResamplePipeline", "FitRepairedModelStep", "CalculateRepairedMetricsStep",
            "CalculatePipelineChangeStatsStep", "DebiasPipelineKPIsStep"]
        with caplog.at_level(logging.INFO):
            debias.run()
        assert "Refitting model" in caplog.text
        # The baseline keeps its fit; the debias run owns the refitted copy.
        assert baseline.model.model_fitted is fitted_before and debias.model is not baseline.model
        repaired = debias.get_repaired_dataset()
        unbiased = [label for label in debias.store.all_segment_labels
                    if label not in debias.store.biased_segment_labels]
        assert repair.steps[0].feature_list == unbiased
        valid = credit.features_validation
        before = baseline.model.predict(valid)
        after = debias.model.predict(valid)
        changed = debias.store.compared_pred_metrics
        moved = int((np.asarray(before) != np.asarray(after)).sum())
        assert changed["all_outcome_changed"] == moved > 0
        metrics = debias.store.computed_metrics[debias.name]
        assert metrics[0]["accuracy"] == pytest.approx((np.asarray(after) == repaired.target_validation.to_numpy()).mean())
        frame = MetricFrame(metrics=false_negative_rate, y_true=repaired.target_validation, y_pred=np.asarray(after),
                            sensitive_features=repaired.protected_validation)
        kpis = debias.get_kpis()
        assert kpis["percentage_fn_unprivileged"] == pytest.approx(100 * frame.by_group["F"])
        assert kpis["percentage_fn_privileged"] == pytest.approx(100 * frame.by_group["M"])
        # The gap counts only a disadvantage of the unprivileged group.
        assert kpis["diff_priv_unpriv_due_mislabel"] == pytest.approx(max(0.0, 100 * (frame.by_group["F"] -
                                                                                       frame.by_group["M"])))

        # The evaluation sets the findings on the repaired dataset beside those before the repair.
        before_summary = debias.get_issues_summary()
        evaluation = EvaluateDebiasPipeline(debias_pipeline=debias, record_to_db=False)
        assert evaluation.data_pipeline is baseline and evaluation.identify_pipeline is identify
        evaluation.run()
        assert evaluation.get_issues_summary_before_repair() is before_summary
        assert evaluation.get_issues_summary_after_repair() is identify.get_issues()
        labels = evaluation.get_identify_segment_all_labels()
        x, y, protected = evaluation.get_identify_segment_by_label(labels[0])
        assert len(x) == len(y) == len(protected) == evaluation.get_identify_segment_labels()[labels[0]].sum()
        assert len(x) <= len(repaired.features_training)
        assert evaluation.name in evaluation.store.computed_metrics

    def test_a_repair_that_made_no_dataset_is_warned_about_at_the_kpis(self, credit, caplog):
        baseline = DataPipeline(dataset=credit, bias_params=PARAMS, model=Model(model_architecture=LogisticRegression(
            max_iter=500)), metrics=[accuracy])
        baseline.run()
        identify = IdentifyBiasSources(nr_groups=2, group_def=["unsupervised"], min_cluster_size=20)
        repair = RepairResamplePipeline(steps=[ResampleCustomSegmentsStep(segment_masks={"short": [True]})])
        debias = DebiasPipeline(data_pipeline=baseline, metrics=[accuracy], identify_pipeline=identify,
                                repair_pipeline=repair)
        with caplog.at_level(logging.WARNING):
            debias.run()
        assert "There were no repaired datasets available" in caplog.text
        assert "the KPIs describe the model on the initial dataset" in caplog.text
        assert debias.model is baseline.model


# Each repair step with its settings, and the setting a test hangs a cycle on.
SETTINGS = [
    (lambda: ResampleUnbiasedSegmentsStep(0.5, [2, 0]), {"ratio_resample": 0.5, "feature_list": [2, 0]}),
    (lambda: ResampleBiasedSegmentsStep(0, ["a"]), {"ratio_resample": 0, "feature_list": ["a"]}),
    (lambda: ResampleCustomSegmentsStep(2, {"s": [True, False]}),
     {"ratio_resample": 2, "segment_masks": {"s": [True, False]}}),
    (lambda: FitRepairedModelStep(1, "r7", False),
     {"repaired_dataset_index": 1, "repaired_dataset_id": "r7", "refit": False}),
    (lambda: CalculateRepairedMetricsStep(None, "r7", [1, 0], ["m"]),
     {"repaired_dataset_index": None, "repaired_dataset_id": "r7", "pred": [1, 0], "step_metrics": ["m"]}),
    (lambda: CalculatePipelineChangeStatsStep(baseline_pipeline="base", metrics=["m"]),
     {"baseline_pipeline": "base", "metrics": ["m"]}),
]


class TestSettings:
    @pytest.mark.parametrize("make, settings", SETTINGS)
    def test_a_pickled_step_comes_back_with_its_settings_and_own_attributes(self, make, settings):
        step = make()
        step.note = "kept"
        restored = pickle.loads(pickle.dumps(step))
        assert type(restored) is type(step) and restored.note == "kept"
        assert {name: getattr(restored, name) for name in settings} == settings

    @pytest.mark.parametrize("make, settings", SETTINGS)
    def test_a_cycle_through_a_setting_is_collected(self, make, settings):
        step = make()
        setattr(step, next(iter(settings)), [step])
        alive = weakref.ref(step)
        del step
        gc.collect()
        assert alive() is None

    def test_a_pickled_repair_pipeline_keeps_its_seed_metrics_and_steps(self):
        pipeline = RepairResamplePipeline(steps=[ResampleUnbiasedSegmentsStep(0.5, [1])], debias_metrics=["m"],
                                          random_seed=9)
        restored = pickle.loads(pickle.dumps(pipeline))
        assert restored.random_seed == 9 and restored.debias_metrics == ["m"]
        (step,) = restored.steps
        assert step.ratio_resample == 0.5 and step.feature_list == [1]

    @pytest.mark.parametrize("build, error", [
        (lambda held: DebiasPipeline(metrics=[held]), ValueError),
        (lambda held: EvaluateDebiasPipeline(debias_pipeline=held), AttributeError),
    ], ids=["debias", "evaluate"])
    def test_a_constructor_that_raises_lets_go_of_what_it_was_given(self, build, error):
        class Held:
            pass

        held = Held()
        alive = weakref.ref(held)
        with pytest.raises(error):
            build(held)
        del held
        gc.collect()
        assert alive() is None


DOCSTRINGS = [
    # (class, its docstring)
    ("EvaluateSourcesBiasStep", "Apply an identify method on a repaired dataset"),
    ("FitRepairedModelStep", "Fit the model to a repaired dataset in the pipeline store."),
    ("CalculateRepairedMetricsStep", None),
    ("CalculatePipelineChangeStatsStep", "Summarize changes in predictions for the validation dataset between a "
                                         "baseline_pipeline and a pipeline with a repaired dataset."),
]


@pytest.mark.parametrize("name, doc", DOCSTRINGS, ids=[c[0] for c in DOCSTRINGS])
def test_the_repair_classes_say_what_they_do(name, doc):
    import pellar_navlet.core.pipelines as pipelines

    assert getattr(pipelines, name).__doc__ == doc


def test_the_evaluate_debias_pipeline_says_what_it_evaluates():
    from pellar_navlet.core.pipelines import EvaluateDebiasPipeline

    assert EvaluateDebiasPipeline.__doc__.startswith(
        "Pipeline evaluates the results of the debias process from the DebiasPipeline.")


def test_a_repaired_dataset_is_scanned_as_its_parent_is(library_file, planted):
    """A repaired dataset names its target as its parent does, so a snapshot of it runs scans:
    its target drift against the parent, and its missing data."""
    from pellar_navlet.core.projects import open as open_project

    city = planted.features_training["city"].to_numpy()
    masks = {label: city == name for label, name in enumerate(["Lyon", "Paris", "Nice"])}
    store = store_of(planted, segment_masks=masks, all_segment_labels=[0, 1, 2], biased_segment_labels=[1])
    RepairResamplePipeline(steps=[ResampleBiasedSegmentsStep()], store=store).run()
    (repaired,) = store.repaired_datasets
    target = planted.target_name
    assert repaired.target_name == target and repaired.target_training.name == target
    assert len(repaired.get_segment_data(target)) == len(repaired.target)
    snapshot = open_project("repaired").snapshots.create(name="after repair", dataset=repaired,
                                                         comparison_dataset=planted, model=None, bias_params=PARAMS)
    _, issues, aggregates = snapshot.scan_target_drift_metrics()
    assert set(aggregates["total_issues_tested"]) == {1}
    _, issues, aggregates = snapshot.scan_missing_data()
    assert len(issues) == 0
