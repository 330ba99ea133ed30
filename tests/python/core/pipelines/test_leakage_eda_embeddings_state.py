"""The settings of the leakage, EDA, protected-inference and embeddings steps and pipelines are
native members: a pickle keeps them and the restored object runs on them, the collector sees a
cycle through one, and a constructor that fails half-way releases what it had set."""

import gc
import pickle
import weakref

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import BiasPandasDataset
from pellar_navlet.core.pipelines import DemographicLeakageStep, IdentifyLeakagePipeline, TargetLeakageStep
from pellar_navlet.core.pipelines.eda_pipeline import GetEDASegmentsStep
from pellar_navlet.core.pipelines.embeddings_pipelines.identify_embeddings_drift_issues_pipeline import (
    CalculateEmbeddingsDriftMetrics,
    EmbeddingsDriftScanPipeline,
)
from pellar_navlet.core.pipelines.infer_protected_pipeline import ProtectedInferenceStep
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.store import Store


def leaky_dataset(rows=60):
    rng = np.random.default_rng(3)
    target = rng.integers(0, 2, rows)
    features = pd.DataFrame({"copy": target + rng.normal(scale=0.01, size=rows), "noise": rng.normal(size=rows)})
    names = list(features.columns)
    empty = features.iloc[:0]
    return BiasPandasDataset(x_train=features, y_train=pd.Series(target), x_valid=empty,
                             y_valid=pd.Series([], dtype=float), x_test=empty, y_test=pd.Series([], dtype=float),
                             col={"features_col": names, "cat_col": [], "cont_col": names}, target_name="y",
                             name="d", target_categorical=True, protected_train=pd.Series(rng.choice(["M", "F"], rows)),
                             protected_valid=pd.Series([], dtype=object), protected_test=pd.Series([], dtype=object))


# (the object, the settings it must keep through a pickle)
SETTINGS_CASES = [
    (lambda: TargetLeakageStep(issue_threshold=0.5, group_threshold=7),
     {"issue_threshold": 0.5, "group_threshold": 7, "issue_metric": np.corrcoef}),
    (lambda: GetEDASegmentsStep(sensitive_features=["a"], significance_threshold=0.01, min_samples=3,
                                simplify_segments=False),
     {"sensitive_features": ["a"], "significance_threshold": 0.01, "min_samples": 3, "simplify_segments": False}),
    (lambda: ProtectedInferenceStep("sex", "name", {"Ann": (0.2, 0.8)}, "id", 0.4, 0.6, 1),
     {"inferred_feature": "sex", "linked_feature": "name", "feature_prob_lookup": {"Ann": (0.2, 0.8)},
      "key_feature": "id", "class0_prior": 0.4, "class1_prior": 0.6, "privileged_class": 1, "unprivileged_class": 0}),
    (lambda: CalculateEmbeddingsDriftMetrics(None, None, "item", metric_filter=["a"], extra=1),
     {"index_feature": "item", "metric_filter": ["a"], "kwargs": {"extra": 1}, "metrics": []}),
    (lambda: IdentifyLeakagePipeline(nr_groups=1, group_def=["unsupervised"], issue_threshold=0.4,
                                     group_threshold=5, random_seed=9),
     {"issue_threshold": 0.4, "group_threshold": 5, "random_seed": 9, "issue_metric": np.corrcoef}),
]


@pytest.mark.parametrize("make, settings", SETTINGS_CASES)
def test_a_pickle_keeps_the_settings_and_a_changed_setting(make, settings):
    original = make()
    original.given_by_user = "kept"  # an attribute of the user's own goes into the instance dictionary
    restored = pickle.loads(pickle.dumps(original))
    assert {name: getattr(restored, name) for name in settings} == settings
    assert restored.given_by_user == "kept"
    first = next(iter(settings))
    restored.__dict__.pop("given_by_user")
    setattr(restored, first, "changed")
    assert getattr(pickle.loads(pickle.dumps(restored)), first) == "changed"



@pytest.mark.parametrize("make, settings", SETTINGS_CASES)
def test_a_setting_may_be_set_to_none(make, settings):
    owner = make()
    for name in settings:
        setattr(owner, name, None)
    assert all(getattr(owner, name) is None for name in settings)
    restored = pickle.loads(pickle.dumps(owner))
    assert all(getattr(restored, name) is None for name in settings)

def test_a_restored_leakage_pipeline_runs_on_its_restored_settings():
    pipeline = IdentifyLeakagePipeline(nr_groups=1, group_def=["unsupervised"], issue_threshold=0.9, group_threshold=5)
    restored = pickle.loads(pickle.dumps(pipeline))
    for one in (pipeline, restored):
        one.store.dataset = leaky_dataset()
        one.run()
    target, _ = restored.get_issues_all()
    assert [(row[1], row[3]) for row in target] == [("copy", "target_leakage_issue"), ("noise", "no_issue")]
    assert [s.tags for s in restored.get_segments()] == [{"corrcoef"}]
    assert restored.get_issues_all() == pipeline.get_issues_all()


def test_a_changed_step_setting_is_what_the_run_reads():
    step = TargetLeakageStep()
    step.issue_threshold = 1.5  # no coefficient passes it
    store = Store()
    store.dataset = leaky_dataset()
    store.segment_masks = {"all": np.ones(60, dtype=bool)}
    Pipeline(steps=[step, DemographicLeakageStep()], store=store).run()
    assert store.target_leakage_issues == []
    assert ("TargetLeakageStep", "issue_threshold", 1.5) in store.thresholds


@pytest.mark.parametrize("make, field", [
    (TargetLeakageStep, "issue_metric"),
    (GetEDASegmentsStep, "sensitive_features"),
    (lambda: IdentifyLeakagePipeline(nr_groups=1), "group_threshold"),
])
def test_the_collector_frees_a_cycle_through_a_setting(make, field):
    owner = make()
    setattr(owner, field, [owner])
    alive = weakref.ref(owner)
    del owner
    gc.collect()
    assert alive() is None


def test_a_constructor_that_fails_half_way_releases_what_it_had_set():
    class Frame:
        pass

    given = Frame()
    with pytest.raises(TypeError):
        EmbeddingsDriftScanPipeline(dataset=given, comparison_dataset=given, store=None)
    alive = weakref.ref(given)
    del given
    gc.collect()
    assert alive() is None
