"""The bias trees on the segment engine: measures, split rules, titles, logs and native parity."""

import logging

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from scipy.stats import contingency

from pellar_navlet.core.algorithms import (
    PellarCorrelationDecisionTree,
    PellarProxyDecisionTree,
    PellarSkewDecisionTree,
)
from pellar_navlet.core.algorithms.abstract_decision_tree import TreeNode
from pellar_navlet.core.biasparams import BiasParams

BIAS = BiasParams(protected="sex", privileged=[1], unprivileged=[0], positive_outcome_label=1, negative_outcome_label=0)


def frame(n=400, seed=0):
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({
        "sex": rng.integers(0, 2, n),
        "age": rng.integers(18, 80, n).astype(float),
        "city": rng.integers(0, 3, n),
        "grp": rng.integers(0, 5, n),
        "inc": np.round(rng.normal(size=n), 1),
    })
    x.loc[rng.random(n) < 0.04, "inc"] = np.nan
    y = pd.DataFrame({"t": (rng.random(n) < 0.3 + 0.3 * ((x.age > 50) & (x.sex == 0))).astype(int)})
    return x, y


def generic(cls):
    """The tree class with its split hook replaced through Python: the engine calls the hooks."""

    class Generic(cls):
        def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
            return super().score_split(anode, split_feature, split_function, split_value, split_symbol)

    return Generic


class TestConstruction:
    @pytest.mark.parametrize(
        "cls, feature, title",
        [
            (PellarProxyDecisionTree, "age", "Proxy RCA Decision Tree sex/age"),
            (PellarCorrelationDecisionTree, "age", "Correlation RCA Decision Tree age"),
            (PellarSkewDecisionTree, "age", "Skew RCA Decision Tree age"),
        ],
    )
    def test_titles_and_dot(self, cls, feature, title):
        x, y = frame()
        tree = cls(x, x[["sex"]] if cls is PellarProxyDecisionTree else y, score_feature=feature, bias_params=BIAS,
                   categorical=["sex", "city", "grp"], continuous=["age", "inc"], min_samples=50, max_depth=2)
        tree.build_decision_tree()
        assert tree.get_title() == title and title in tree.as_dot()
        assert tree.logger.name == cls.__name__ and cls.__module__ == "pellar_navlet.core.algorithms.bias_decision_trees"

    @pytest.mark.parametrize(
        "cls, feature, protected_values, target_continuous, measure",
        [
            (PellarProxyDecisionTree, "city", [0, 1], False, "cramersv"),
            (PellarProxyDecisionTree, "age", [0, 1], False, "pointbiserial"),
            (PellarProxyDecisionTree, "age", [0, 1, 2], False, "rankbiserial"),
            (PellarCorrelationDecisionTree, "city", [0, 1], False, "cramersv"),
            (PellarCorrelationDecisionTree, "city", [0, 1], True, "rankbiserial"),
            (PellarCorrelationDecisionTree, "age", [0, 1], False, "pointbiserial"),
            (PellarCorrelationDecisionTree, "age", [0, 1], True, "pearsons"),
        ],
    )
    def test_measure_choice(self, cls, feature, protected_values, target_continuous, measure):
        x, y = frame()
        x["sex"] = np.resize(protected_values, len(x))
        kwargs = {"target_continuous": target_continuous} if cls is PellarCorrelationDecisionTree else {}
        tree = cls(x, x[["sex"]], score_feature=feature, bias_params=BIAS, categorical=["sex", "city"], continuous=["age", "inc"], **kwargs)
        assert tree.measure.__name__ == measure

    def test_proxy_needs_a_categorical_protected_attribute(self):
        x, _ = frame()
        with pytest.raises(KeyError, match="sex"):
            PellarProxyDecisionTree(x, x[["sex"]], score_feature="age", bias_params=BIAS, categorical=["city"], continuous=["age", "sex"])

    @pytest.mark.parametrize(
        "cls, refused",
        [(PellarProxyDecisionTree, {"age", "sex", "grp"}), (PellarCorrelationDecisionTree, {"age", "sex", "grp"}),
         (PellarSkewDecisionTree, {"age", "sex", "grp"})],
    )
    def test_split_features(self, cls, refused):
        x, y = frame()
        tree = cls(x, y, score_feature="age", bias_params=BIAS, categorical=["sex", "city", "grp"], continuous=["age", "inc"],
                   split_on_features=["sex", "age", "city", "inc"])
        assert {c for c in x.columns if not tree.is_split_feature(c)} == refused


class TestScores:
    def test_skew_calculation(self):
        x, y = frame()
        tree = PellarSkewDecisionTree(x, y, score_feature="age", bias_params=BIAS)
        priv = np.array([True] * 10 + [False] * 5)
        labels = np.array([1] * 6 + [0] * 4 + [1] + [0] * 4)
        assert tree.skew_calculation(y_mask=labels, mask_priv=priv, mask_unpriv=~priv) == pytest.approx(0.4)
        # A side where a group has no row has no skew: an empty group's rate is unknown, not zero.
        assert np.isnan(tree.skew_calculation(y_mask=np.array([1, 1, 1, 0]), mask_priv=np.ones(4, bool), mask_unpriv=np.zeros(4, bool)))
        assert np.isnan(tree.skew_calculation(y_mask=labels, mask_priv=np.zeros(15, bool), mask_unpriv=np.zeros(15, bool)))

    @pytest.mark.parametrize(
        "left_rows, right_rows, min_samples, side",
        [(3, 40, 5, "right"), (3, 4, 5, "larger"), (10, 3, 5, "left"), (60, 30, 50, "left"), (30, 60, 50, "right"), (20, 25, 50, "larger"), (60, 70, 50, "larger")],
    )
    def test_side_rule(self, left_rows, right_rows, min_samples, side):
        rng = np.random.default_rng(left_rows * 7 + right_rows)
        n = left_rows + right_rows
        x = pd.DataFrame({"sex": rng.integers(0, 2, n), "v": np.r_[np.zeros(left_rows), np.ones(right_rows)]})
        y = pd.DataFrame({"t": rng.integers(0, 2, n)})
        x.loc[:3, "sex"] = [0, 1, 0, 1]
        x.loc[n - 4:, "sex"] = [0, 1, 0, 1]
        for cls in (PellarSkewDecisionTree, generic(PellarSkewDecisionTree)):
            tree = cls(x, y, score_feature="t", bias_params=BIAS, categorical=["sex"], continuous=["v"], min_samples=min_samples)
            node = TreeNode(np.ones(n, bool), np.ones(n, bool))
            left = tree.skew_calculation(y_mask=y.t[:left_rows].to_numpy(), mask_priv=x.sex[:left_rows].to_numpy() == 1, mask_unpriv=x.sex[:left_rows].to_numpy() == 0)
            right = tree.skew_calculation(y_mask=y.t[left_rows:].to_numpy(), mask_priv=x.sex[left_rows:].to_numpy() == 1, mask_unpriv=x.sex[left_rows:].to_numpy() == 0)
            expected = {"left": left, "right": right, "larger": max(left, right)}[side]
            assert tree.score_split_continuous(node, 0.0, "v") == expected

    def test_small_sides_score_none_without_a_line(self, caplog):
        x, y = frame(20)
        tree = PellarProxyDecisionTree(x, x[["sex"]], score_feature="age", bias_params=BIAS, categorical=["sex", "city"], continuous=["age", "inc"], min_samples=1)
        node = TreeNode(np.ones(20, bool), np.ones(20, bool))
        with caplog.at_level(logging.DEBUG, logger="PellarProxyDecisionTree"):
            assert tree.score_split_continuous(node, x.age.min(), "age") is None or (x.age == x.age.min()).sum() >= 2
            assert tree.score_split_continuous(node, x.age.max() + 1, "age") is None
        assert not [r for r in caplog.records if "members" in r.getMessage() and str(x.age.max() + 1) in r.getMessage()]

    def test_debug_lines(self, caplog):
        x, y = frame()
        tree = PellarCorrelationDecisionTree(x, y, score_feature="age", bias_params=BIAS, categorical=["sex", "city"], continuous=["age", "inc"])
        node = TreeNode(np.ones(len(x), bool), np.ones(len(x), bool))
        with caplog.at_level(logging.DEBUG, logger="PellarCorrelationDecisionTree"):
            tree.score_split_categorical(node, 1, "city")
        lines = [r.getMessage() for r in caplog.records]
        left, right = (x.city == 1).sum(), (x.city != 1).sum()
        assert lines[0] == f"city == 1 = {left} members ," + " " * 26 + f"not city == 1 = {right} members"
        assert lines[1].startswith("Score for feature age where city == 1 is ")
        assert lines[2].startswith("Score for feature age where not (city == 1 is ")

    def test_nan_sides_give_way(self):
        x, y = frame()
        tree = PellarCorrelationDecisionTree(x, y, score_feature="age", bias_params=BIAS, categorical=["sex", "city"], continuous=["age", "inc"])
        node = TreeNode(np.ones(len(x), bool), np.ones(len(x), bool))
        # Splitting on the protected column leaves one group empty on each side: both NaN.
        assert tree.score_split_categorical(node, 1, "sex") is None
        assert np.isnan(tree.calculate_score(TreeNode((x.sex == 1).to_numpy(), (x.sex == 1).to_numpy())))

    def test_node_scores_match_scipy(self):
        x, y = frame(600, 4)
        proxy = PellarProxyDecisionTree(x, x[["sex"]], score_feature="age", bias_params=BIAS, categorical=["sex", "city"], continuous=["age", "inc"])
        node = TreeNode(np.ones(len(x), bool), np.ones(len(x), bool))
        assert proxy.calculate_score(node) == pytest.approx(abs(stats.pointbiserialr(x.sex, x.age)[0]))
        city = PellarProxyDecisionTree(x, x[["sex"]], score_feature="city", bias_params=BIAS, categorical=["sex", "city"], continuous=["age", "inc"])
        table = pd.crosstab(x.city, x.sex).to_numpy()
        assert city.calculate_score(node) == pytest.approx(contingency.association(table, method="cramer"))


@pytest.mark.parametrize("seed", [0, 1, 2])
@pytest.mark.parametrize(
    "cls, feature",
    [(PellarProxyDecisionTree, "age"), (PellarProxyDecisionTree, "city"), (PellarProxyDecisionTree, "grp"),
     (PellarCorrelationDecisionTree, "age"), (PellarCorrelationDecisionTree, "city"), (PellarSkewDecisionTree, "t")],
)
def test_native_sweeps_match_the_hooks(seed, cls, feature):
    x, y = frame(900, seed)
    target = x[["sex"]] if cls is PellarProxyDecisionTree else y
    settings = dict(score_feature=feature, bias_params=BIAS, categorical=["sex", "city", "grp"], continuous=["age", "inc"],
                    min_samples=int(np.random.default_rng(seed).integers(5, 80)), max_depth=3, threshold=0.25)
    native, hooks = cls(x, target, **settings), generic(cls)(x, target, **settings)
    assert native._native_path
    native.build_decision_tree()
    hooks.build_decision_tree()
    assert [n.segment_name for n in native.nodes] == [n.segment_name for n in hooks.nodes]
    scores = [[np.nan if n.score is None else n.score for n in t.nodes] for t in (native, hooks)]
    np.testing.assert_allclose(scores[0], scores[1], rtol=1e-12, atol=1e-12)
    assert list(native.get_segments()) == list(hooks.get_segments())


@pytest.mark.parametrize("cls, feature", [(PellarSkewDecisionTree, "t"), (PellarCorrelationDecisionTree, "age")])
def test_a_tree_never_cuts_the_groups_it_scores_apart(cls, feature):
    # The target does not depend on sex at all: cutting on sex would leave each side one lone
    # group, whose missing partner used to count as a positive rate of 0 (a skew of about 0.5).
    rng = np.random.default_rng(7)
    n = 4000
    x = pd.DataFrame({"sex": rng.integers(0, 2, n), "age": rng.integers(18, 80, n).astype(float),
                      "city": rng.choice(["a", "b", "c"], n), "inc": rng.normal(50, 10, n)})
    y = pd.DataFrame({"t": (rng.random(n) < 0.5).astype(int)})
    tree = cls(x, y, score_feature=feature, bias_params=BIAS, categorical=["sex", "city"], continuous=["age", "inc"],
               min_samples=100, max_depth=3, threshold=0.25)
    tree.build_decision_tree()
    assert len(tree.nodes) > 1 and not any("sex" in str(node.segment_name) for node in tree.nodes)


@pytest.mark.parametrize("cls, feature", [(PellarProxyDecisionTree, "age"), (PellarCorrelationDecisionTree, "age"),
                                          (PellarSkewDecisionTree, "t")])
@pytest.mark.parametrize("split, value, categorical", [("city", 1.0, True), ("city", 2.0, True), ("inc", 0.0, False),
                                                       ("inc", -0.5, False)])
def test_a_split_scores_the_rows_its_children_hold(cls, feature, split, value, categorical):
    """A row missing the split value is in neither child ("==" and "!=", "<=" and ">" select none of
    them), so a split scores over a node holding such rows as over the same node without them, by the
    hook and by the native sweep."""
    x, y = frame(600, 3)
    x["city"] = x.city.astype(float)
    x.loc[np.random.default_rng(5).random(len(x)) < 0.1, "city"] = np.nan
    present = x[split].notna().to_numpy()
    assert 0 < (~present).sum() < len(x) // 4
    settings = dict(score_feature=feature, bias_params=BIAS, categorical=["sex", "city", "grp"],
                    continuous=["age", "inc"], min_samples=20)

    def score(rows):
        x_rows, y_rows = x[rows].reset_index(drop=True), y[rows].reset_index(drop=True)
        tree = cls(x_rows, x_rows[["sex"]] if cls is PellarProxyDecisionTree else y_rows, **settings)
        node = TreeNode(np.ones(len(x_rows), bool), np.ones(len(x_rows), bool))
        hook = tree.score_split_categorical if categorical else tree.score_split_continuous
        return hook(node, value, split)

    expected = score(present)
    assert expected is not None
    assert score(np.ones(len(x), bool)) == pytest.approx(expected, rel=1e-12, abs=1e-12)
    # The native sweep and the hooks grow the same tree over the rows with gaps.
    grown = dict(settings, max_depth=3, threshold=0.5, split_on_features=[split])
    target = x[["sex"]] if cls is PellarProxyDecisionTree else y
    native, hooks = cls(x, target, **grown), generic(cls)(x, target, **grown)
    native.build_decision_tree()
    hooks.build_decision_tree()
    assert [n.segment_name for n in native.nodes] == [n.segment_name for n in hooks.nodes]
    assert [n.number_of_samples for n in native.nodes] == [n.number_of_samples for n in hooks.nodes]
    assert native.nodes[1].number_of_samples + native.nodes[2].number_of_samples == present.sum()


def labelled_in_words(n, seed):
    """A two-class label written as texts, the first row of each group holding another word,
    beside the same label as 0 and 1 ("no" < "yes")."""
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"sex": rng.integers(0, 2, n), "age": rng.normal(40, 10, n), "city": rng.integers(0, 3, n)})
    coded = ((x.age - 40) * (2 * x.sex - 1) / 10 + rng.normal(size=n) > 0).astype(int).to_numpy()
    first_of = {group: int(np.flatnonzero(x.sex.to_numpy() == group)[0]) for group in (0, 1)}
    coded[first_of[1]], coded[first_of[0]] = 1, 0
    return x, coded, np.where(coded == 1, "yes", "no").astype(object)


@pytest.mark.parametrize("hooked", [False, True], ids=["native", "hooks"])
def test_a_label_in_words_is_scored_as_its_ordered_codes(hooked):
    x, coded, words = labelled_in_words(800, 5)
    cls = generic(PellarCorrelationDecisionTree) if hooked else PellarCorrelationDecisionTree
    settings = dict(score_feature="age", bias_params=BIAS, categorical=["sex", "city"], continuous=["age"],
                    min_samples=40, max_depth=2, threshold=0.25)
    in_words = cls(x, pd.DataFrame({"t": words}), **settings)
    in_numbers = cls(x, pd.DataFrame({"t": coded}), **settings)
    node = TreeNode(np.ones(len(x), bool), np.ones(len(x), bool))
    m, f = (x.sex == 1).to_numpy(), (x.sex == 0).to_numpy()
    expected = abs(stats.pointbiserialr(coded[m], x.age[m])[0] - stats.pointbiserialr(coded[f], x.age[f])[0])
    assert in_words.calculate_score(node) == pytest.approx(expected)
    in_words.build_decision_tree()
    in_numbers.build_decision_tree()
    assert [n.segment_name for n in in_words.nodes] == [n.segment_name for n in in_numbers.nodes]
    scores = [[np.nan if n.score is None else n.score for n in t.nodes] for t in (in_words, in_numbers)]
    np.testing.assert_allclose(scores[0], scores[1], rtol=1e-12, atol=1e-12)
