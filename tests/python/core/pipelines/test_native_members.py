"""State that native steps and pipelines keep in their own members: the metrics a calculation step
chose, the KPI steps' type, the parent link of a pipeline; and a pickled state whose other entries go
back into the instance dictionary, as they do for a plain Python object."""

import gc
import pickle
import weakref

import pandas as pd
import pytest

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.metrics.accuracy import ACCURACY_METRICS_REGISTRY
from pellar_navlet.core.metrics.bias import BIAS_METRICS_REGISTRY
from pellar_navlet.core.pipelines.identify_metric_issues_pipeline import CalculateAccuracyMetrics, CalculateBiasMetrics
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.pipelines.step import Step
from pellar_navlet.core.pipelines.steps import DataPipelineKPIsStep, DebiasPipelineKPIsStep
from pellar_navlet.core.store import Store

PARAMS = BiasParams(protected="sex", privileged="M", unprivileged="F", positive_outcome_label=1,
                    negative_outcome_label=0)
X = pd.DataFrame({"f": range(8)})
LABEL = pd.Series([1, 1, 0, 0, 1, 1, 0, 0])
PRED = pd.Series([1, 1, 0, 0, 1, 0, 0, 0])
PROTECTED = pd.Series(["F", "F", "F", "F", "M", "M", "M", "M"])

CALCULATIONS = [
    (lambda: CalculateAccuracyMetrics(metric_filter=["accuracy", "recall"], x=X, pred=PRED, label=LABEL,
                                      bias_params=PARAMS), ACCURACY_METRICS_REGISTRY, {"accuracy", "recall"}),
    (lambda: CalculateBiasMetrics(metric_filter=["equal_opportunity"], x=X, pred=PRED, label=LABEL,
                                  protected=PROTECTED, bias_params=PARAMS), BIAS_METRICS_REGISTRY,
     {"equal_opportunity"}),
]


class Noted(Step):
    """A user's step whose pickled state holds a name its class reads through a property."""

    def __init__(self):
        self._shown = "mine"

    @property
    def shown(self):
        return self._shown

    def execute(self, log, pipeline):
        pass


class TestChosenMetrics:
    @pytest.mark.parametrize("make, registry, names", CALCULATIONS, ids=["accuracy", "bias"])
    def test_a_step_has_metrics_only_once_a_run_chose_them(self, make, registry, names):
        step = make()
        with pytest.raises(AttributeError, match=f"'{type(step).__name__}' object has no attribute 'metrics'"):
            step.metrics
        assert not hasattr(step, "metrics") and "metrics" not in step.__getstate__()
        store = Store()
        Pipeline(steps=[step], store=store).run()
        chosen = [m for m in registry if m.__name__ in names]
        assert step.metrics == chosen and list(store.metrics) == [m.__name__ for m in chosen]
        assert "metrics" not in vars(step) and step.__getstate__()["metrics"] == chosen

    @pytest.mark.parametrize("make, registry, names", CALCULATIONS, ids=["accuracy", "bias"])
    def test_the_chosen_metrics_are_restored_and_a_fresh_step_stays_without(self, make, registry, names):
        step = make()
        assert not hasattr(pickle.loads(pickle.dumps(step)), "metrics")
        Pipeline(steps=[step], store=Store()).run()
        # The registry's metrics do not pickle: the state goes straight into a fresh step.
        restored = type(step).__new__(type(step))
        restored.__setstate__(step.__getstate__())
        assert restored.metrics == step.metrics and "metrics" not in vars(restored)
        assert restored.metric_filter == step.metric_filter

    def test_a_caller_may_set_them_and_a_cycle_through_them_is_collected(self):
        step = CALCULATIONS[0][0]()
        step.metrics = None
        assert step.metrics is None
        step.metrics = [step]
        alive = weakref.ref(step)
        del step
        gc.collect()
        assert alive() is None


class TestKpiStepType:
    @pytest.mark.parametrize("cls, text", [(DataPipelineKPIsStep, "data pipeline"),
                                           (DebiasPipelineKPIsStep, "debias pipeline")])
    def test_the_type_is_a_member_that_pickles(self, cls, text):
        step = cls()
        assert step.type == text and "type" not in vars(step) and step.__getstate__() == {"type": text}
        step.note = "kept"
        restored = pickle.loads(pickle.dumps(step))
        assert type(restored) is cls and restored.type == text and vars(restored) == {"note": "kept"}


class TestParentLink:
    def test_a_cycle_of_real_parents_ends_the_walk(self):
        child = Pipeline(name="child", steps=[Noted()])
        top = Pipeline(name="top", parent_pipeline=child, steps=[child])
        top.run()
        assert child.parent is top and top.parent is child
        assert top.get_algorithm_class_name() is None and child.get_algorithm_class_name() is None

    def test_the_link_is_neither_an_attribute_nor_part_of_the_pickled_state(self):
        parent = Pipeline(name="parent")
        child = Pipeline(name="child", parent_pipeline=parent)
        assert child.parent is parent and vars(child) == {} and "_parent_ref" not in child.__getstate__()
        assert pickle.loads(pickle.dumps(child)).parent is None


class TestRestore:
    def test_entries_that_are_no_member_go_back_into_the_instance_dictionary(self):
        step = Noted()
        restored = pickle.loads(pickle.dumps(step))
        assert vars(restored) == {"_shown": "mine"} and restored.shown == "mine"
        pipeline = Pipeline(name="p", steps=[])
        pipeline.note = "kept"
        again = pickle.loads(pickle.dumps(pipeline))
        assert vars(again) == {"note": "kept"} and again.name == "p" and again.steps == []
