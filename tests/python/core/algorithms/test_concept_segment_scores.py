"""The concept-drift tree's segment score through its values, against the counters and
tables it publishes and against pandas' cross tables, on random frames."""

import numpy as np
import pandas as pd
import pytest
from scipy.spatial.distance import jensenshannon
from scipy.stats import entropy

from pellar_navlet.core.algorithms import PellarConceptDriftDecisionTree
from pellar_navlet.core.measures.drift_measures import jensen_shannon_distance, kl_divergence, psi


def frames(rng, n, m):
    def one(size, flipped):
        frame = pd.DataFrame({
            "score": np.round(rng.normal(0.0, 1.0, size), 1),
            "kind": rng.choice(["p", "q", "r", None], size),
            "cat": rng.choice(["a", "b", "c"], size),
        })
        chance = np.where(frame["score"] > 0, 0.8, 0.2)
        if flipped:
            chance = np.where(frame["cat"] == "a", 1 - chance, chance)
        frame["target"] = (rng.uniform(0, 1, size) < chance).astype(float)
        frame.loc[rng.uniform(0, 1, size) < 0.05, "target"] = np.nan
        frame.loc[rng.uniform(0, 1, size) < 0.05, "score"] = np.nan
        return frame

    return one(n, False), one(m, True)


def counted_score(tree, node, feature_categorical, target_categorical):
    """The segment score composed from the tree's public counters and tables."""
    def present(values, targets):
        keep = ~(pd.isna(values) | pd.isna(targets))
        return values[keep], targets[keep]

    base_f, base_t = present(tree.get_x_masked_feature(node, tree.score_feature),
                             tree.get_x_masked_feature(node, tree.target_feature))
    comp_f, comp_t = present(tree.get_y_masked_feature(node, tree.score_feature),
                             tree.get_y_masked_feature(node, tree.target_feature))
    if len(base_f) < 2 or len(comp_f) == 0:
        return None

    def table(features, targets):
        t_counter, t_labels = tree.get_counter_values(targets, tree._target_values_all, target_categorical)
        f_counter, f_labels = tree.get_counter_values(features, tree._feature_values_all, feature_categorical)
        return PellarConceptDriftDecisionTree.calculate_conditionals(t_counter, f_counter, t_labels, f_labels)

    base, comparison = table(base_f, base_t), table(comp_f, comp_t)
    running = None
    for j in range(base.shape[1]):
        if np.isnan(base[:, j]).any() or np.isnan(comparison[:, j]).any():
            if j == 0:
                running = 0.0
            continue
        value = tree.measure(base[:, j].tolist(), comparison[:, j].tolist()).value
        if running is None or not running > value:
            running = value
    return running


def own_measure(measure):
    """A measure of the user's: the built-in one behind a function the tree does not know."""
    return lambda expected, actual: measure(expected, actual)


CASES = [
    # score feature, target counted by category, measure
    ("kind", True, kl_divergence),
    ("kind", False, jensen_shannon_distance),
    ("score", True, jensen_shannon_distance),
    ("score", False, psi),
    ("cat", True, psi),
]


@pytest.mark.parametrize("feature,target_categorical,measure", CASES)
@pytest.mark.parametrize("seed", range(3))
def test_segment_scores_are_those_of_the_published_counters_and_tables(feature, target_categorical, measure, seed):
    rng = np.random.default_rng(40 + seed)
    base, comparison = frames(rng, int(rng.integers(200, 500)), int(rng.integers(150, 500)))
    tree = PellarConceptDriftDecisionTree(
        x=base, y=comparison, score_feature=feature, target_feature="target", measure=own_measure(measure),
        target_categorical=target_categorical, categorical=["kind", "cat"], continuous=["score", "target"],
        threshold=1e9, min_samples=20, max_depth=3, number_of_bins=int(rng.integers(2, 8)))
    assert not tree._native_path
    tree.build_decision_tree()
    assert len(tree.nodes) > 1
    for node in tree.nodes:
        expected = counted_score(tree, node, feature in ("kind", "cat"), target_categorical)
        assert tree._score_masked_segment(node, None) == expected
        assert node.score == expected


@pytest.mark.parametrize("measure,reference", [(kl_divergence, entropy), (jensen_shannon_distance, jensenshannon)])
def test_a_categorical_segment_score_is_the_largest_class_distance_of_pandas_cross_tables(measure, reference):
    rng = np.random.default_rng(8)
    base, comparison = frames(rng, 600, 500)
    tree = PellarConceptDriftDecisionTree(
        x=base, y=comparison, score_feature="cat", target_feature="target", measure=own_measure(measure),
        target_categorical=True, categorical=["kind", "cat"], continuous=["score"], min_samples=20)
    from pellar_navlet.core.algorithms.abstract_decision_tree import TreeNode

    root = TreeNode(x_mask=np.ones(len(base), bool), y_mask=np.ones(len(comparison), bool))

    def shares(frame):
        kept = frame.dropna(subset=["cat", "target"])
        return pd.crosstab(kept["target"], kept["cat"], normalize="columns")

    expected = max(reference(shares(base)[c], shares(comparison)[c]) for c in ("a", "b", "c"))
    assert tree._score_masked_segment(root, None) == pytest.approx(expected, rel=1e-12)


def test_values_that_do_not_compare_raise_pythons_error():
    base = pd.DataFrame({"kind": np.array(["p", 1, "q", 2] * 5, dtype=object), "target": [0.0, 1.0] * 10})

    class Mixed(PellarConceptDriftDecisionTree):
        def get_x_masked_feature(self, node, feature):
            return super().get_x_masked_feature(node, feature)

    tree = Mixed(x=base, y=base.copy(), score_feature="kind", target_feature="target", target_categorical=True,
                 categorical=["kind"], continuous=[], measure=own_measure(kl_divergence))
    from pellar_navlet.core.algorithms.abstract_decision_tree import TreeNode

    root = TreeNode(x_mask=np.ones(len(base), bool), y_mask=np.ones(len(base), bool))
    with pytest.raises(TypeError, match="not supported between instances"):
        tree._score_masked_segment(root, None)


@pytest.mark.parametrize("measure", [kl_divergence, own_measure(kl_divergence)])
def test_a_number_of_bins_set_after_scoring_cuts_the_columns_afresh(measure):
    from pellar_navlet.core.algorithms.abstract_decision_tree import TreeNode

    rng = np.random.default_rng(5)
    base, comparison = frames(rng, 400, 300)
    settings = dict(score_feature="score", target_feature="target", target_categorical=True,
                    categorical=["kind", "cat"], continuous=["score"], measure=measure, min_samples=20)
    root = TreeNode(x_mask=np.ones(len(base), bool), y_mask=np.ones(len(comparison), bool))
    tree = PellarConceptDriftDecisionTree(x=base, y=comparison, number_of_bins=10, **settings)
    tree._score_masked_segment(root, None)
    tree.build_decision_tree()
    tree.number_of_bins = 3
    fresh = PellarConceptDriftDecisionTree(x=base, y=comparison, number_of_bins=3, **settings)
    assert tree._score_masked_segment(root, None) == fresh._score_masked_segment(root, None)
    tree.build_decision_tree()
    fresh.build_decision_tree()
    assert [node.score for node in tree.nodes] == [node.score for node in fresh.nodes]


CHANGES = [
    [("score_feature", "cat")],
    [("score_feature", "score")],
    [("target_feature", "kind")],
    [("score_feature", "cat"), ("score_feature", "kind")],  # set back to the one it was made with
]


@pytest.mark.parametrize("measure", [kl_divergence, own_measure(kl_divergence)])
@pytest.mark.parametrize("changes", CHANGES)
def test_a_feature_or_target_set_after_construction_is_counted_over_its_own_column(measure, changes):
    rng = np.random.default_rng(6)
    base, comparison = frames(rng, 400, 300)
    settings = dict(score_feature="kind", target_feature="target", target_categorical=True,
                    categorical=["kind", "cat"], continuous=["score"], measure=measure, min_samples=20,
                    max_depth=3, threshold=1e9)
    tree = PellarConceptDriftDecisionTree(x=base, y=comparison, **settings)
    for name, value in changes:
        tree.build_decision_tree()
        setattr(tree, name, value)
    final = {**settings, **dict(changes)}
    fresh = PellarConceptDriftDecisionTree(x=base, y=comparison, **final)
    for taken in ("_feature_values_all", "_target_values_all"):
        assert pd.Series(getattr(tree, taken), dtype=object).equals(pd.Series(getattr(fresh, taken), dtype=object))
    if final == settings:
        assert tree._native_path == fresh._native_path
    tree.build_decision_tree()
    fresh.build_decision_tree()
    assert [(n.segment_name, n.score) for n in tree.nodes] == [(n.segment_name, n.score) for n in fresh.nodes]
