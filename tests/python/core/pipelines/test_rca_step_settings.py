"""The root-cause steps' and pipelines' settings as attributes, pickles and collected cycles, and
the drift search over frames held column by column or as one block."""

import gc
import pickle
import subprocess
import sys
import weakref
from types import SimpleNamespace

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset, SimplePandasDataset
from pellar_navlet.core.measures.drift_measures import psi
from pellar_navlet.core.pipelines import (
    IdentifyAccuracyMetricIssuesRCA,
    IdentifyBiasMetricIssuesRCA,
    IdentifyConceptDriftIssuesRCA,
    IdentifyFeatureDriftIssuesRCA,
    IdentifyTargetDriftIssuesRCA,
)
from pellar_navlet.core.pipelines.identify_metric_issues_rca_pipeline import AccuracyMetricsSegmentsStep
from pellar_navlet.core.pipelines.identify_rca_drift_pipeline import RCAFeatureDriftSegmentsStep

PARAMS = BiasParams(protected="sex", privileged=["M"], unprivileged=["F"], positive_outcome_label=1,
                    negative_outcome_label=0)
UPPER = dict(ignore_lower_threshold=True, ignore_upper_threshold=False, threshold_lower=0.0, threshold_upper=0.2)


def numbers(n=3000, seed=0, blocks="columns"):
    """Two frames of float64 columns; in the comparison `a` jumps where b > 0.6 and c < 0. Held one
    block per column (as frames assembled column by column are) or as one block."""
    rng = np.random.default_rng(seed)

    def frame(plant):
        columns = {name: rng.normal(0, 1, n).round(2) for name in "abcd"}
        if plant:
            columns["a"] = np.where((columns["b"] > 0.6) & (columns["c"] < 0), columns["a"] + 3.0, columns["a"])
        if blocks == "one":
            return pd.DataFrame(np.column_stack(list(columns.values())), columns=list(columns))
        return pd.concat([pd.Series(values, name=name) for name, values in columns.items()], axis=1)

    def wrap(frame, name):
        target = pd.Series(rng.integers(0, 2, n), name="t")
        names = list(frame.columns)
        return SimplePandasDataset(x_train=frame, y_train=target, feature_names=names, categorical_features=[],
                                   continuous_features=names, target_name="t", name=name)

    return wrap(frame(False), "base"), wrap(frame(True), "comparison")


def validation_data(n=400, seed=3):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"x": rng.normal(0, 1, 3 * n), "k": rng.integers(0, 3, 3 * n)})
    label = (frame["x"] > 0).astype(int)
    parts = {}
    for key, rows in zip(("train", "valid", "test"), (slice(0, n), slice(n, 2 * n), slice(2 * n, 3 * n))):
        parts[f"x_{key}"] = frame.iloc[rows].reset_index(drop=True)
        parts[f"y_{key}"] = pd.Series(label.iloc[rows].to_numpy(), name="y")
        parts[f"protected_{key}"] = pd.Series(rng.choice(["M", "F"], n))
        parts[f"prediction_{key}"] = pd.Series(label.iloc[rows].to_numpy())
    return BiasPandasDataset(**parts, col={"features_col": ["x", "k"], "cat_col": ["k"], "cont_col": ["x"]},
                             target_name="y", prediction_name="p", name="validation")


class TestSettings:
    def test_the_drift_steps_show_their_settings_and_a_pickle_keeps_them(self):
        base, comparison = numbers(n=200)
        pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                                 drift_measures=[psi], features=["a"], max_depth=2, **UPPER)
        step = pipeline.steps[0]
        assert isinstance(step, RCAFeatureDriftSegmentsStep)
        settings = {"threshold_interval": (0.0, 0.2), "group_threshold": 4, "max_tree_depth": 5,
                    "ignore_lower": True, "ignore_upper": False, "features": ["a"], "measures_list": [psi],
                    "kwargs": {"max_depth": 2}, "encoders": None, "find_most_granular": False}
        assert {name: getattr(step, name) for name in settings} == settings
        assert step.base_dataset is base and step.comparison_dataset is comparison
        assert pipeline.min_segment_size == 4.0 and isinstance(pipeline.min_segment_size, float)

    def test_a_pickled_step_keeps_its_settings_and_own_attributes(self):
        # Datasets are not pickled; plain records stand in for them.
        step = RCAFeatureDriftSegmentsStep(base_dataset=SimpleNamespace(rows=1), comparison_dataset=SimpleNamespace(),
                                           min_segment_size=7, threshold_lookup={"psi": (0.0, 0.1)}, features=["a"],
                                           drift_measures_list=[], ignore_lower=True, number_of_bins=3)
        step.note = "mine"
        restored = pickle.loads(pickle.dumps(step))
        names = ["threshold_interval", "group_threshold", "max_tree_depth", "threshold_lookup", "ignore_lower",
                 "ignore_upper", "features", "kwargs", "encoders", "find_most_granular"]
        assert [getattr(restored, name) for name in names] == [getattr(step, name) for name in names]
        assert restored.base_dataset.rows == 1 and restored.group_threshold == 7 and restored.kwargs == {"number_of_bins": 3}
        assert restored.note == "mine" and restored.measures_list == []

    def test_the_target_step_has_no_features_and_the_concept_step_has_them(self):
        base, comparison = numbers(n=200)
        target = IdentifyTargetDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison).steps[0]
        concept = IdentifyConceptDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison).steps[0]
        assert not hasattr(target, "features") and list(concept.features) == ["a", "b", "c", "d"]

    def test_a_setting_replaced_after_construction_is_the_one_searched(self):
        base, comparison = numbers()
        pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                                 drift_measures=[psi], features=["b"], **UPPER)
        pipeline.steps[0].features = ["a"]
        pipeline.run()
        assert {issue.feature for issue in pipeline.get_issues_output()} == {"a"}

    def test_the_metric_pipeline_and_step_show_their_settings(self):
        data = validation_data()
        pipeline = IdentifyAccuracyMetricIssuesRCA(dataset=data, bias_params=PARAMS, metric_filter=["accuracy"])
        assert pipeline.dataset is data and pipeline.bias_params is PARAMS and pipeline.model is None
        assert pipeline.min_segment_size == 8 and pipeline.store.dataset is data
        step = pipeline.steps[0]
        assert isinstance(step, AccuracyMetricsSegmentsStep)
        assert (step.dataset, step.bias_params, step.group_threshold, step.metric_filter) == (
            data, PARAMS, 8, ["accuracy"])

    def test_a_cycle_through_a_step_setting_is_collected(self):
        class Holder:
            pass

        holder = Holder()
        base, comparison = numbers(n=100)
        holder.step = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison).steps[0]
        holder.step.encoders = holder
        gone = weakref.ref(holder)
        del holder
        gc.collect()
        assert gone() is None


BOTH_IGNORED = dict(ignore_lower_threshold=True, ignore_upper_threshold=True)
REFUSED = [
    (IdentifyFeatureDriftIssuesRCA, "drift"),
    (IdentifyTargetDriftIssuesRCA, "drift"),
    (IdentifyConceptDriftIssuesRCA, "drift"),
    (IdentifyAccuracyMetricIssuesRCA, "metric"),
    (IdentifyBiasMetricIssuesRCA, "metric"),
]


def refused_settings(kind):
    if kind == "drift":
        base, comparison = numbers(n=100)
        return dict(base_dataset=base, comparison_dataset=comparison, **BOTH_IGNORED)
    return dict(dataset=validation_data(), bias_params=PARAMS, **BOTH_IGNORED)


@pytest.mark.parametrize("cls, kind", REFUSED, ids=[cls.__name__ for cls, _ in REFUSED])
@pytest.mark.parametrize("where", ["min_segment_size", "encoders", "store"])
def test_a_pipeline_whose_step_is_refused_lets_go_of_what_it_kept(cls, kind, where):
    class Held:
        pass

    held = Held()
    alive = weakref.ref(held)
    settings = refused_settings(kind)
    settings[where] = held
    with pytest.raises(ValueError, match="Both thresholds cannot be ignored."):
        cls(**settings)
    del held, settings
    gc.collect()
    assert alive() is None


def test_refused_pipelines_leave_no_native_instance_behind_at_exit():
    code = (
        "import sys\n"
        f"sys.path.insert(0, {str(__file__.rsplit('/', 1)[0])!r})\n"
        "import test_rca_step_settings as t\n"
        "for cls, kind in t.REFUSED:\n"
        "    try:\n"
        "        cls(**t.refused_settings(kind))\n"
        "    except ValueError:\n"
        "        pass\n"
        "    else:\n"
        "        raise SystemExit('the pipeline was built')\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert "leaked" not in done.stderr, done.stderr


@pytest.mark.parametrize("depth", [2, 4])
def test_frames_of_a_block_per_column_and_of_one_block_give_the_same_segments(depth):
    found = []
    for blocks in ("columns", "one"):
        base, comparison = numbers(blocks=blocks)
        pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                                 drift_measures=[psi], max_tree_depth=depth, **UPPER)
        pipeline.run()
        segments = [(s.name, s.business_rule, s.number_of_samples, s.mask.dtype, s.mask.tolist())
                    for s in pipeline.get_segments()]
        issues = [(i.feature, i.segment, i.measure_value) for i in pipeline.get_issues_output()]
        found.append((segments, issues))
    assert found[0] == found[1]
    segments, issues = found[0]
    assert "a" in {feature for feature, _, _ in issues}
    for _, rule, count, dtype, mask in segments:
        assert dtype == np.bool_ and sum(mask) == count and len(mask) == 3000
        assert rule != "all" or all(mask)
