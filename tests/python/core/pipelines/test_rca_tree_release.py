"""What the root-cause pipelines leave behind: once a run has read its trees, nothing of
theirs stays alive in the engine's process-wide memos."""

import gc

import numpy as np
import pandas as pd
import pytest

from pellar_navlet._native.core.algorithms.abstract_decision_tree import _clear_memos, _memo_sizes
from pellar_navlet.core.algorithms import PellarConceptDriftDecisionTree, PellarDriftDecisionTreePandas
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.measures.drift_measures import CONCEPT_DRIFT_MEASURES, DRIFT_MEASURES
from pellar_navlet.core.pipelines import IdentifyConceptDriftIssuesRCA, IdentifyFeatureDriftIssuesRCA

# KS p-values of unequal samples fall back from the exact method with a warning.

SNAPSHOT_DRIFT = dict(ignore_lower_threshold=True, ignore_upper_threshold=False, threshold_lower=0.0,
                      threshold_upper=0.2)


def drifted_pair(n=1500, seed=0):
    """Base and comparison rows: `a` jumps where b > 0.8, and the target's relation to `d`
    turns over where b > 0.75."""
    rng = np.random.default_rng(seed)

    def dataset(frame, target, name):
        names = list(frame.columns)
        return SimplePandasDataset(x_train=frame, y_train=pd.Series(target, name="t"), feature_names=names,
                                   categorical_features=["d"], continuous_features=["a", "b"], target_name="t",
                                   name=name, target_categorical=True)

    def frame():
        return pd.DataFrame({"a": rng.normal(0, 1, n), "b": rng.uniform(0, 1, n), "d": rng.choice(["p", "q"], n)})

    base, comparison = frame(), frame()
    comparison.loc[comparison["b"] > 0.8, "a"] += 4.0
    base_target = (rng.uniform(0, 1, n) < np.where(base["d"] == "p", 0.2, 0.8)).astype(int)
    share = np.where(comparison["d"] == "p", 0.2, 0.8)
    share = np.where(comparison["b"] > 0.75, 1.0 - share, share)
    comparison_target = (rng.uniform(0, 1, n) < share).astype(int)
    return dataset(base, base_target, "base"), dataset(comparison, comparison_target, "comparison")


@pytest.mark.parametrize("make", [
    lambda base, comparison: IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                                           drift_measures=list(DRIFT_MEASURES), features=["a", "b"],
                                                           **SNAPSHOT_DRIFT),
    lambda base, comparison: IdentifyConceptDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                                           drift_measures=list(CONCEPT_DRIFT_MEASURES), features=["d"],
                                                           **SNAPSHOT_DRIFT),
], ids=["feature drift", "concept drift"])
def test_a_run_lets_its_trees_go(make):
    """The memos of masked columns keep each entry's tree and node; a run's trees leave them
    once read, so that no tree of the run (nor its nodes' arrays) outlives it."""
    base, comparison = drifted_pair()
    _clear_memos()
    pipeline = make(base, comparison)
    pipeline.run()
    assert pipeline.get_issues_output()
    assert _memo_sizes() == [0, 0, 0, 0]
    gc.collect()
    tree_types = (PellarDriftDecisionTreePandas, PellarConceptDriftDecisionTree)
    assert not [o for o in gc.get_objects() if isinstance(o, tree_types)]
