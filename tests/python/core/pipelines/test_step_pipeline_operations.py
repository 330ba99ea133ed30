"""Bias-analysis steps record their tags, segments, issues and aggregates through the pipeline's
operations: the library's own natively, a subclass's replacements by calling them, with the same
results."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.pipelines.steps import GetGroupLabelStep, ProtectedStatsStep
from pellar_navlet.core.store import Store

PARAMS = BiasParams(protected="sex", privileged="M", unprivileged="F", positive_outcome_label=1,
                    negative_outcome_label=0)
OPERATIONS = ["add_issue", "add_aggregate_issue", "add_segment", "add_tag"]


def recording(name):
    def method(self, value):
        self.__dict__.setdefault("calls", []).append(name)
        return getattr(Pipeline, name)(self, value)
    return method


RecordingPipeline = type("RecordingPipeline", (Pipeline,), {name: recording(name) for name in OPERATIONS})


def biased_dataset(rows=600, seed=7):
    """A mirror of the protected attribute, noise, and outcomes skewed towards one group."""
    rng = np.random.default_rng(seed)
    sex = rng.choice(["M", "F"], rows)
    features = pd.DataFrame({"mirror": (sex == "F") + rng.normal(0, 0.1, rows), "noise": rng.normal(size=rows),
                             "age": rng.integers(18, 70, rows).astype(float)})
    target = (rng.random(rows) < np.where(sex == "M", 0.7, 0.3)).astype(int)
    names = list(features.columns)
    empty = features.iloc[:0]
    return BiasPandasDataset(x_train=features, y_train=pd.Series(target), protected_train=pd.Series(sex),
                             x_valid=empty, y_valid=pd.Series([], dtype=int), protected_valid=pd.Series([], dtype=object),
                             x_test=empty, y_test=pd.Series([], dtype=int), protected_test=pd.Series([], dtype=object),
                             col={"features_col": names, "cat_col": [], "cont_col": names}, target_name="y", name="d")


def run(pipeline_class):
    store = Store()
    store.dataset = biased_dataset()
    store.bias_params = PARAMS
    store.segment_bias_metrics = {0: 0.0, 1: 0.4, 2: 0.1}
    pipeline = pipeline_class(steps=[GetGroupLabelStep(nr_groups=3, group_def=["unsupervised"]),
                                     ProtectedStatsStep(group_threshold=0)], store=store)
    pipeline.random_seed = 4
    pipeline.run()
    return pipeline


def shown(value):
    """NaN as None, so that equal outcomes compare equal."""
    return None if isinstance(value, float) and np.isnan(value) else value


def outcome(pipeline):
    sampling = pipeline.store.sampling_dataframe_clean
    return ([(i.name, i.feature, i.segment, shown(i.measure_value), i.threshold) for i in pipeline.issues],
            [(a.name, a.total_issues_tested, a.issues_found, a.features, a.segments)
             for a in pipeline.aggregate_issues],
            [(s.name, s.business_rule) for s in pipeline.segments],
            list(pipeline.store.tags), sampling.astype(object).where(sampling.notna(), None).to_dict("list"))


class TestReplacedPipelineOperations:
    def test_the_steps_call_what_a_subclass_replaced_and_give_the_same_results(self):
        plain = run(Pipeline)
        recorded = run(RecordingPipeline)
        assert outcome(plain) == outcome(recorded)
        assert recorded.calls.count("add_tag") == 1
        assert recorded.calls.count("add_issue") == len(plain.issues) > 0
        assert recorded.calls.count("add_aggregate_issue") == len(plain.aggregate_issues)
        assert recorded.calls.count("add_segment") == len(plain.segments) > 0

    @pytest.mark.parametrize("name", OPERATIONS)
    def test_one_replaced_operation_is_the_one_called(self, name):
        one = type("One", (Pipeline,), {name: recording(name)})
        recorded = run(one)
        assert set(recorded.calls) == {name}
        assert outcome(recorded) == outcome(run(Pipeline))
