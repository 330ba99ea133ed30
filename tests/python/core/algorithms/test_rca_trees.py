"""The drift, metric and concept-drift segment trees: scores, sides, guards and references."""

import logging

import numpy as np
import pandas as pd
import pytest
from scipy.spatial.distance import jensenshannon
from scipy.stats import entropy, ks_2samp
from sklearn.metrics import accuracy_score

from pellar_navlet.core.algorithms import (
    PellarConceptDriftDecisionTree,
    PellarDriftDecisionTreePandas,
    PellarMetricDecisionTreePandas,
)
from pellar_navlet.core.measures.drift_measures import (
    DriftMeasure,
    earth_mover_distance,
    jensen_shannon,
    kl_divergence,
    kolmogorov_smirnov,
)

NAN = float("nan")


def recorder(value=0.5):
    calls = []

    def asymmetric(expected, new, **kwargs):
        calls.append((np.asarray(expected).copy(), np.asarray(new).copy(), dict(kwargs)))
        return DriftMeasure("asymmetric", value)

    return asymmetric, calls


@pytest.fixture
def frames():
    rng = np.random.default_rng(7)
    n = 400
    base = pd.DataFrame({"a": rng.normal(0, 1, n), "b": rng.uniform(0, 1, n), "c": rng.choice(["x", "y"], n)})
    comparison = pd.DataFrame({"a": rng.normal(0, 1, n), "b": rng.uniform(0, 1, n), "c": rng.choice(["x", "y"], n)})
    return base, comparison


# ---------------------------------------------------------------- drift tree

def test_node_scores_take_base_first_and_side_scores_comparison_first(frames):
    base, comparison = frames
    measure, calls = recorder()
    tree = PellarDriftDecisionTreePandas(x=base, y=comparison, score_feature="a", measure=measure,
                                         categorical=["c"], continuous=["a", "b"], breakpoints=[0.0, 1.0])
    root_score = tree.calculate_score(tree_root(tree))
    assert root_score == 0.5
    expected, new, kwargs = calls[0]
    np.testing.assert_array_equal(expected, base["a"].to_numpy())
    np.testing.assert_array_equal(new, comparison["a"].to_numpy())
    assert kwargs == {"breakpoints": [0.0, 1.0]}
    calls.clear()
    split = tree.score_split_categorical(tree_root(tree), "x", "c")
    assert split == 0.5
    first, second, kwargs = calls[0]
    np.testing.assert_array_equal(first, comparison["a"][comparison["c"] == "x"].to_numpy())
    np.testing.assert_array_equal(second, base["a"][base["c"] == "x"].to_numpy())
    assert kwargs == {"breakpoints": [0.0, 1.0]}


def tree_root(tree):
    from pellar_navlet.core.algorithms.abstract_decision_tree import TreeNode

    return TreeNode(x_mask=np.ones(tree.number_of_samples, bool), y_mask=np.ones(len(tree.y), bool))


def test_sides_without_comparison_rows_or_two_base_rows_score_none_without_a_call(frames):
    base, comparison = frames
    comparison = comparison.assign(c="y")  # no comparison row is an "x"
    measure, calls = recorder()
    tree = PellarDriftDecisionTreePandas(x=base, y=comparison, score_feature="a", measure=measure,
                                         categorical=["c"], continuous=["a", "b"], min_samples=2)
    assert tree.score_split_categorical(tree_root(tree), "x", "c") == 0.5  # the right side alone
    assert len(calls) == 1
    calls.clear()
    # A candidate leaving one base row on a side is not scored at all.
    lowest = np.sort(base["b"].to_numpy())[0]
    assert tree.score_split_continuous(tree_root(tree), lowest, "b") is None
    assert calls == []


def test_the_right_side_of_a_continuous_split_holds_the_rows_of_its_child(frames):
    base, comparison = frames
    base = base.copy()
    base.loc[:49, "b"] = NAN
    measure, calls = recorder()
    tree = PellarDriftDecisionTreePandas(x=base, y=comparison, score_feature="a", measure=measure,
                                         categorical=["c"], continuous=["a", "b"])
    tree.score_split_continuous(tree_root(tree), 0.5, "b")
    right_base = calls[1][1]
    np.testing.assert_array_equal(right_base, base["a"][base["b"] > 0.5].to_numpy())


@pytest.mark.parametrize("left, right, n_left, n_right, min_samples, maximize, expected", [
    (0.1, 0.3, 50, 50, 10, True, 0.3),
    (0.1, 0.3, 50, 50, 10, False, 0.1),
    (0.1, 0.3, 5, 50, 10, True, 0.3),
    (0.4, 0.3, 5, 50, 10, True, 0.3),
    (0.4, None, 5, 50, 10, True, None),
    (None, 0.3, 50, 50, 10, False, 0.3),
    (NAN, 0.3, 50, 50, 10, True, NAN),
    (0.3, NAN, 50, 50, 10, False, 0.3),
])
def test_side_scores_combine_by_the_min_samples_rule(left, right, n_left, n_right, min_samples, maximize, expected):
    n = n_left + n_right
    base = pd.DataFrame({"s": np.arange(n, dtype=float), "k": ["l"] * n_left + ["r"] * n_right})
    comparison = base.copy()
    answers = iter([left, right])

    def scripted(expected_dist, new_dist, **kwargs):
        return DriftMeasure("scripted", next(answers))

    tree = PellarDriftDecisionTreePandas(x=base, y=comparison, score_feature="s", measure=scripted,
                                         categorical=["k"], continuous=["s"], min_samples=min_samples,
                                         maximize=maximize)
    score = tree.score_split_categorical(tree_root(tree), "l", "k")
    if expected is None:
        assert score is None
    elif expected != expected:
        assert score != score
    else:
        assert score == expected


def test_debug_lines_and_title(frames, caplog):
    base, comparison = frames
    measure, _ = recorder(0.25)
    tree = PellarDriftDecisionTreePandas(x=base, y=comparison, score_feature="a", measure=measure,
                                         categorical=["c"], continuous=["a", "b"])
    with caplog.at_level(logging.DEBUG, logger="PellarDriftDecisionTree"):
        tree.score_split_categorical(tree_root(tree), "x", "c")
    n_left = int((base["c"] == "x").sum())
    assert [r.getMessage() for r in caplog.records] == [
        f"c == x = {n_left} members not c == x = {400 - n_left} members",
        "Score for feature a where c == x is 0.25",
        "Score for feature a where not (c == x is 0.25",
    ]
    assert tree.get_title() == "Feature [a] Drift RCA Decision Tree"
    assert not tree.is_split_feature("a")
    assert type(tree).__name__ == "PellarDriftDecisionTree"


def test_segment_scores_match_scipy_on_each_segments_rows(frames):
    base, comparison = frames
    comparison = comparison.copy()
    shifted = comparison["b"] > 0.7
    comparison.loc[shifted, "a"] += 2.0
    edges = np.linspace(-4, 6, 21)
    tree = PellarDriftDecisionTreePandas(x=base, y=comparison, score_feature="a", measure=jensen_shannon,
                                         categorical=["c"], continuous=["a", "b"], threshold=0.3, min_samples=20,
                                         breakpoints=edges, is_categorical=False)
    tree.build_decision_tree()
    segments = tree.get_all_segments(include_segments_below_min=True)
    assert len(segments) > 1
    for rule, summary in segments.items():
        node = [n for n in tree.nodes if np.array_equal(n.x_mask, summary.business_rule_or_mask)][0]
        b = base["a"].to_numpy()[node.x_mask]
        c = comparison["a"].to_numpy()[node.y_mask]
        p = np.histogram(b, bins=edges)[0] / len(b)
        q = np.histogram(c, bins=edges)[0] / len(c)
        assert summary.score == pytest.approx(jensenshannon(p, q), abs=1e-9), rule
    critical = tree.get_segments()
    assert critical and all(s.score > 0.3 for s in critical.values())


def test_the_ks_score_is_the_exact_two_sample_p_value():
    rng = np.random.default_rng(1)
    base = pd.DataFrame({"a": rng.normal(0, 1, 150), "b": rng.uniform(0, 1, 150)})
    comparison = pd.DataFrame({"a": rng.normal(0.5, 1, 120), "b": rng.uniform(0, 1, 120)})
    tree = PellarDriftDecisionTreePandas(x=base, y=comparison, score_feature="a", measure=kolmogorov_smirnov,
                                         continuous=["a", "b"], categorical=[])
    score = tree.calculate_score(tree_root(tree))
    assert score == pytest.approx(ks_2samp(base["a"], comparison["a"], method="exact").pvalue, rel=1e-12)


# ---------------------------------------------------------------- metric tree

class CountingModel:
    def __init__(self, answer):
        self.answer = answer
        self.calls = []

    def predict(self, x):
        self.calls.append(np.asarray(x))
        return self.answer(np.asarray(x))


@pytest.fixture
def labelled():
    rng = np.random.default_rng(11)
    n = 300
    x = pd.DataFrame({"u": rng.uniform(0, 1, n), "g": rng.choice(["p", "q", "r"], n)})
    y = pd.DataFrame({"label": (x["u"] > 0.5).astype(int)})
    return x, y


def test_metric_tree_needs_a_model_or_predictions(labelled):
    x, y = labelled
    with pytest.raises(ValueError, match="^No model or model predictions provided in the config.$"):
        PellarMetricDecisionTreePandas(x=x, y=y)


def test_the_model_predicts_once_on_all_rows_and_never_when_predictions_are_given(labelled):
    x, y = labelled
    model = CountingModel(lambda a: (a[:, 0].astype(float) > 0.5).astype(int))
    tree = PellarMetricDecisionTreePandas(x=x, y=y, model=model)
    assert len(model.calls) == 1 and model.calls[0].shape == x.shape
    assert tree.calculate_score(metric_root(tree)) == 1.0
    PellarMetricDecisionTreePandas(x=x, y=y, model=model, predictions=np.zeros(len(x)))
    assert len(model.calls) == 1
    assert tree.get_title() == "accuracy metric RCA Decision Tree"


def metric_root(tree):
    from pellar_navlet.core.algorithms.abstract_decision_tree import TreeNode

    return TreeNode(x_mask=np.ones(tree.number_of_samples, bool))


def test_metric_arguments_carry_bias_keys_as_given_and_protected_only_when_present(labelled):
    x, y = labelled
    seen = []

    def probe(**kwargs):
        seen.append(sorted(kwargs))
        return DriftMeasure("probe", 0.5)

    probe.__name__ = "probe"
    tree = PellarMetricDecisionTreePandas(x=x, y=y, metric=probe, predictions=np.zeros(len(x)), privileged=None)
    tree.calculate_score(metric_root(tree))
    assert seen[-1] == ["data", "label", "pred", "privileged"]
    tree = PellarMetricDecisionTreePandas(x=x, y=y, metric=probe, predictions=np.zeros(len(x)),
                                          protected=np.zeros(len(x)))
    tree.calculate_score(metric_root(tree))
    assert seen[-1] == ["data", "label", "pred", "protected"]


def test_metric_segments_match_scikit_learn_on_their_rows(labelled):
    x, y = labelled
    rng = np.random.default_rng(2)
    truth = y["label"].to_numpy()
    predictions = truth.copy()
    wrong = (x["g"] == "q").to_numpy() & (rng.uniform(0, 1, len(x)) < 0.6)
    predictions[wrong] = 1 - predictions[wrong]
    tree = PellarMetricDecisionTreePandas(x=x, y=y, predictions=predictions, maximize=False, threshold=0.7,
                                          min_samples=20, categorical=["g"], continuous=["u"])
    tree.build_decision_tree()
    critical = tree.get_segments()
    assert ['`g`', '==', '"q"'] in [r.replace("'", '"').split() for r in critical]
    for summary in tree.get_all_segments(include_segments_below_min=True).values():
        mask = summary.business_rule_or_mask
        assert summary.score == pytest.approx(accuracy_score(truth[mask], predictions[mask]), abs=1e-12)


# ---------------------------------------------------------------- concept-drift tree

@pytest.fixture
def concept_tree():
    base = pd.DataFrame({"f": np.arange(1.0, 11.0), "t": [0, 1] * 5, "k": ["a"] * 5 + ["b"] * 5})
    return PellarConceptDriftDecisionTree(x=base, y=base.copy(), score_feature="f", target_feature="t",
                                          categorical=["k", "t"], continuous=["f"])


def test_counters_zero_fill_categories_and_bins(concept_tree):
    counter, labels = concept_tree.get_counter_values(np.array(["a", "b", "a"], object),
                                                      np.array(["c", "a", "b", "a", "d"], object), True)
    assert list(counter.items()) == [("a", 2), ("b", 1), ("c", 0), ("d", 0)]
    assert list(labels) == ["a", "b", "a"]
    counter, labels = concept_tree.get_counter_values(np.array([1.0, 5.0, 10.0]), np.arange(1.0, 11.0), False)
    assert list(labels) == [1, 5, 10]
    assert sorted(counter) == list(range(1, 11)) and sum(counter.values()) == 3
    ties = np.array([1, 2, 3, 4, 100, 2, 2, 3], float)
    _, labels = concept_tree.get_counter_values(np.array([1, 2, 3, 4, 100.0]), ties, False)
    assert list(labels) == [1, 5, 8, 9, 10]


def test_conditional_tables_have_nan_columns_for_empty_classes():
    table = PellarConceptDriftDecisionTree.calculate_conditionals({"y": 2, "n": 0}, {"a": 1, "b": 1, "c": 0},
                                                                  ["y", "y"], ["a", "b"])
    np.testing.assert_array_equal(table, [[0.0, 0.0, NAN], [1.0, 1.0, NAN]])
    table = PellarConceptDriftDecisionTree.calculate_conditionals({"y": 3, "n": 1}, {1: 2, 2: 2},
                                                                  ["y", "n", "y", "y"], [1, 1, 2, 2])
    np.testing.assert_array_equal(table, [[0.5, 0.0], [0.5, 1.0]])
    crosstab = pd.crosstab(pd.Series(["y", "n", "y", "y"]), pd.Series([1, 1, 2, 2]), normalize="columns")
    np.testing.assert_array_equal(table, crosstab.to_numpy())


@pytest.mark.parametrize("seed,bins,missing", [(1, 10, 0.0), (2, 4, 0.2), (3, 7, 0.5), (4, 1, 0.1)])
def test_bins_and_conditionals_match_numpy_quantiles_and_pandas_crosstab(concept_tree, seed, bins, missing):
    rng = np.random.default_rng(seed)
    every = rng.normal(size=300)
    every[rng.uniform(size=300) < missing] = np.nan
    present = every[~np.isnan(every)]
    values = rng.choice(present, 50)
    concept_tree.number_of_bins = bins
    counter, labels = concept_tree.get_counter_values(values, every, False)
    edges = np.quantile(present, np.arange(bins) / bins)
    np.testing.assert_array_equal(labels, np.searchsorted(edges, values, side="right"))
    assert sorted(counter) == list(range(1, bins + 1)) and sum(counter.values()) == len(values)
    targets = rng.choice(["y", "n", "m"], 50)
    target_counter = {t: int((targets == t).sum()) for t in set(targets)}
    table = PellarConceptDriftDecisionTree.calculate_conditionals(target_counter, counter, list(targets), labels)
    crosstab = pd.crosstab(pd.Series(targets), pd.Series(labels), normalize="columns")
    crosstab = crosstab.reindex(index=sorted(target_counter), columns=sorted(counter))
    np.testing.assert_allclose(table, crosstab.to_numpy(), rtol=1e-12)


def concept_frames(swap_region, n=600, seed=4):
    rng = np.random.default_rng(seed)
    base = pd.DataFrame({"f": rng.choice(["u", "v"], n), "s": rng.uniform(0, 1, n)})
    comparison = pd.DataFrame({"f": rng.choice(["u", "v"], n), "s": rng.uniform(0, 1, n)})
    base["t"] = np.where(base["f"] == "u", rng.uniform(0, 1, n) < 0.2, rng.uniform(0, 1, n) < 0.8).astype(int)
    relation = np.where(comparison["f"] == "u", 0.2, 0.8)
    if swap_region:
        inside = comparison["s"] > 0.75
        relation = np.where(inside, 1.0 - relation, relation)
    comparison["t"] = (rng.uniform(0, 1, n) < relation).astype(int)
    return base, comparison


def test_a_swapped_relation_is_found_and_scored_as_scipy_does():
    base, comparison = concept_frames(True)
    tree = PellarConceptDriftDecisionTree(x=base, y=comparison, score_feature="f", target_feature="t",
                                          categorical=["f"], continuous=["s"], threshold=0.3, min_samples=30,
                                          target_categorical=True)
    tree.build_decision_tree()
    critical = tree.get_segments()
    assert critical, "the swapped region is found"
    for summary in critical.values():
        assert summary.score > 0.3
    for node in tree.nodes:
        b = base[node.x_mask]
        c = comparison[node.y_mask]
        expected = 0.0
        first = True
        for value in ["u", "v"]:
            p = b["t"][b["f"] == value].value_counts(normalize=True).reindex([0, 1], fill_value=0).to_numpy()
            q = c["t"][c["f"] == value].value_counts(normalize=True).reindex([0, 1], fill_value=0).to_numpy()
            distance = entropy(p, q)
            expected = distance if first or not expected > distance else expected
            first = False
        assert node.score == pytest.approx(expected, rel=1e-9)


def test_a_swap_of_classes_is_drift_for_earth_mover_distance():
    assert earth_mover_distance([0.2, 0.8], [0.8, 0.2]).value > 0.0
    base, comparison = concept_frames(False)
    comparison["t"] = 1 - comparison["t"]
    tree = PellarConceptDriftDecisionTree(x=base, y=comparison, score_feature="f", target_feature="t",
                                          measure=earth_mover_distance, categorical=["f"], continuous=["s"],
                                          threshold=0.2, target_categorical=True)
    tree.build_decision_tree()
    assert "all" in tree.get_segments()


def test_identical_relations_stop_at_zero_and_empty_sides_score_none():
    base = pd.DataFrame({"f": ["u", "v"] * 20, "t": [0, 1] * 20, "s": np.arange(40.0)})
    tree = PellarConceptDriftDecisionTree(x=base, y=base.copy(), score_feature="f", target_feature="t",
                                          categorical=["f"], continuous=["s"], target_categorical=True)
    tree.build_decision_tree()
    assert len(tree.nodes) == 1 and tree.nodes[0].score == 0.0
    assert tree.stop_split(tree.nodes[0])
    # A side with no comparison rows has no score; the other side is taken.
    root = tree.nodes[0]
    comparison = base.copy()
    comparison["s"] = 100.0
    tree = PellarConceptDriftDecisionTree(x=base, y=comparison, score_feature="f", target_feature="t",
                                          categorical=["f"], continuous=["s"], target_categorical=True)
    assert tree._score_masked_segment(tree_root(tree), (base["s"].to_numpy() <= 10, np.zeros(40, bool))) is None
    assert root.score == 0.0
    assert tree.get_title() == "Concept Drift for feature f RCA Decision Tree"
    assert not tree.is_split_feature("t") and not tree.is_split_feature("f") and tree.is_split_feature("s")
    assert kl_divergence([0.5, 0.5], [0.5, 0.5]).value == 0.0
