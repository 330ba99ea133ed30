"""The root-cause trees' native sweeps against their generic hook paths, on random frames."""

import warnings

import numpy as np
import pandas as pd
import pytest

from pellar_navlet._native.core.algorithms.abstract_decision_tree import _clear_memos, _memo_sizes
from pellar_navlet.core.algorithms import (
    PellarConceptDriftDecisionTree,
    PellarDriftDecisionTreePandas,
    PellarMetricDecisionTreePandas,
)
from pellar_navlet.core.measures.drift_measures import (
    earth_mover_distance,
    jensen_shannon,
    jensen_shannon_distance,
    kl_divergence,
    kolmogorov_smirnov,
    psi,
)


class GenericDriftTree(PellarDriftDecisionTreePandas):
    """The same tree with its split hook replaced by itself: the generic path."""

    def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
        return super().score_split(anode, split_feature, split_function, split_value, split_symbol)


def random_frame(rng, n, shift):
    frame = pd.DataFrame({
        "score": np.round(rng.normal(shift, 1.0, n), 1),  # ties
        "ties": rng.integers(0, 5, n).astype(float),
        "wide": rng.normal(0, 1, n),
        "cat": rng.choice(["a", "b", "c", None], n),
        "many": rng.choice([f"k{i}" for i in range(150)], n),  # high cardinality
    })
    frame.loc[rng.uniform(0, 1, n) < 0.05, "wide"] = np.nan
    frame.loc[rng.uniform(0, 1, n) < 0.03, "score"] = np.nan
    return frame


def grown(cls, base, comparison, **settings):
    tree = cls(x=base, y=comparison, score_feature="score", categorical=["cat", "many"],
               continuous=["score", "ties", "wide"], **settings)
    tree.build_decision_tree()
    return tree


def summary(tree):
    nodes = [(n.segment_name, n.number_of_samples, n.depth, repr(n.score), list(n.child_indices)) for n in tree.nodes]
    segments = {rule: (repr(s.score), s.number_of_samples) for rule, s in
                tree.get_all_segments(include_segments_below_min=True).items()}
    return nodes, segments, list(tree.get_segments())


@pytest.mark.parametrize("seed", range(12))
def test_the_native_sweep_gives_the_generic_trees(seed):
    rng = np.random.default_rng(seed)
    n = int(rng.integers(150, 900))
    base = random_frame(rng, n, 0.0)
    comparison = random_frame(rng, int(rng.integers(100, 900)), float(rng.uniform(0, 1)))
    measure = [psi, jensen_shannon][seed % 2]
    edges = np.linspace(-2.5, 3.0, int(rng.integers(3, 40)))  # some values fall outside
    maximize = bool(seed % 3)
    threshold = float(rng.uniform(1.0, 20.0)) if maximize else float(rng.uniform(0.0, 0.02))
    settings = dict(measure=measure, breakpoints=edges, is_categorical=False, maximize=maximize,
                    threshold=threshold, min_samples=int(rng.integers(2, 60)),
                    max_depth=int(rng.integers(-1, 5)), find_most_granular=bool(seed % 4 == 0))
    native = grown(PellarDriftDecisionTreePandas, base, comparison, **settings)
    generic = grown(GenericDriftTree, base, comparison, **settings)
    assert native._native_path and not hasattr(generic, "__dict__") or native._native_path
    assert summary(native) == summary(generic)
    assert len(native.nodes) > 1


@pytest.mark.parametrize("seed", range(6))
def test_the_category_sweep_gives_the_generic_trees(seed):
    """A categorical score feature (texts with missing cells, many categories) sweeps its
    per-category counts to the generic path's scores, splits and segments."""
    rng = np.random.default_rng(100 + seed)
    base = random_frame(rng, int(rng.integers(150, 900)), 0.0)
    comparison = random_frame(rng, int(rng.integers(100, 900)), float(rng.uniform(0, 1)))
    comparison.loc[comparison["wide"] > 0.5, "cat"] = "a"  # a planted shift of the categories
    maximize = bool(seed % 3)
    settings = dict(score_feature=["cat", "many"][seed % 2], measure=[psi, jensen_shannon][(seed // 2) % 2],
                    is_categorical=True, maximize=maximize, threshold=(0.3 + 50 * (seed % 2)) if maximize else 0.001,
                    min_samples=int(rng.integers(2, 60)), max_depth=int(rng.integers(-1, 5)),
                    find_most_granular=bool(seed % 4 == 0))

    def grown_on(cls):
        tree = cls(x=base, y=comparison, categorical=["cat", "many"], continuous=["score", "ties", "wide"], **settings)
        tree.build_decision_tree()
        return tree

    native = grown_on(PellarDriftDecisionTreePandas)
    generic = grown_on(GenericDriftTree)
    assert native._native_path
    assert summary(native) == summary(generic)
    assert len(native.nodes) > 1


def test_the_native_path_is_taken_only_for_built_in_binned_measures():
    rng = np.random.default_rng(0)
    base = random_frame(rng, 200, 0.0)
    edges = np.linspace(-3, 3, 10)

    def tree(**settings):
        return PellarDriftDecisionTreePandas(x=base, y=base.copy(), score_feature="score", categorical=["cat", "many"],
                                             continuous=["score", "ties", "wide"], **settings)

    assert tree(breakpoints=edges)._native_path
    assert tree(measure=jensen_shannon, breakpoints=edges)._native_path
    assert tree(measure=kolmogorov_smirnov, breakpoints=edges)._native_path  # ranked, not binned
    assert not tree(breakpoints=None)._native_path
    assert tree(breakpoints=edges, is_categorical=True)._native_path  # categories, not bins
    assert not tree(measure=lambda e, a, **k: psi(e, a, **k), breakpoints=edges)._native_path


class GenericMetricTree(PellarMetricDecisionTreePandas):
    """The metric tree with its split hook replaced by itself: the generic path."""

    def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
        return super().score_split(anode, split_feature, split_function, split_value, split_symbol)


@pytest.mark.parametrize("seed", range(10))
def test_the_accuracy_sweep_gives_the_generic_trees(seed):
    rng = np.random.default_rng(100 + seed)
    n = int(rng.integers(150, 1200))
    x = random_frame(rng, n, 0.0)
    labels = rng.integers(0, 2, n)
    wrong = rng.uniform(0, 1, n) < np.where(x["cat"].to_numpy() == "b", 0.5, 0.1)
    predictions = np.where(wrong, 1 - labels, labels)
    if seed % 3 == 0:  # text labels are compared as objects
        labels = np.where(labels == 1, "yes", "no").astype(object)
        predictions = np.where(predictions == 1, "yes", "no").astype(object)
    maximize = bool(seed % 2)
    settings = dict(predictions=predictions, categorical=["cat", "many"], continuous=["score", "ties", "wide"],
                    maximize=maximize, threshold=1.01 if maximize else float(rng.uniform(0.0, 0.5)),
                    min_samples=int(rng.integers(2, 60)), max_depth=int(rng.integers(-1, 5)))
    y = pd.DataFrame({"label": labels})
    native = PellarMetricDecisionTreePandas(x=x, y=y, **settings)
    generic = GenericMetricTree(x=x, y=y, **settings)
    assert native._native_path
    native.build_decision_tree()
    generic.build_decision_tree()
    assert summary(native) == summary(generic)
    assert len(native.nodes) > 1


def test_the_metric_sweep_is_taken_only_for_built_in_count_ratios():
    from pellar_navlet.core.metrics.accuracy import true_pos_rate
    from pellar_navlet.core.metrics.bias import demographic_parity, individual_fairness

    rng = np.random.default_rng(0)
    x = random_frame(rng, 200, 0.0)
    y = pd.DataFrame({"label": rng.integers(0, 2, 200)})

    def tree(**settings):
        return PellarMetricDecisionTreePandas(x=x, y=y, predictions=np.zeros(200, int), categorical=["cat", "many"],
                                              continuous=["score", "ties", "wide"], **settings)

    groups = dict(protected=rng.choice(["M", "F"], 200), privileged=["M"], unprivileged=["F"])
    assert tree()._native_path
    assert tree(metric=true_pos_rate, positive_outcome_label=1)._native_path
    assert tree(metric=demographic_parity, use_metric_diff=True, **groups)._native_path
    assert not tree(metric=individual_fairness)._native_path
    assert not tree(metric=lambda pred=None, label=None, **k: true_pos_rate(pred=pred, label=label, **k))._native_path
    assert not tree(use_metric_diff=True)._native_path  # no groups to compare


def test_a_measure_or_metric_changed_after_construction_leaves_the_native_path():
    from pellar_navlet.core.measures.drift_measures import psi as built_in

    rng = np.random.default_rng(1)
    base = random_frame(rng, 200, 0.0)
    tree = PellarDriftDecisionTreePandas(x=base, y=base.copy(), score_feature="score", categorical=["cat", "many"],
                                         continuous=["score", "ties", "wide"], breakpoints=np.linspace(-3, 3, 8))
    assert tree._native_path
    tree.measure = lambda e, a, **k: built_in(e, a, **k)
    assert not tree._native_path
    metric_tree = PellarMetricDecisionTreePandas(x=base, y=pd.DataFrame({"l": np.zeros(200)}),
                                                 predictions=np.zeros(200), categorical=["cat", "many"],
                                                 continuous=["score", "ties", "wide"])
    assert metric_tree._native_path
    metric_tree.predictions = np.ones(200)
    assert not metric_tree._native_path
    from pellar_navlet.core.metrics.accuracy import true_pos_rate

    rate_tree = PellarMetricDecisionTreePandas(x=base, y=pd.DataFrame({"l": np.zeros(200)}), metric=true_pos_rate,
                                               predictions=np.zeros(200), positive_outcome_label=1,
                                               categorical=["cat", "many"], continuous=["score", "ties", "wide"])
    assert rate_tree._native_path
    rate_tree.config["positive_outcome_label"] = 0
    assert not rate_tree._native_path


def metric_case(seed):
    """Random rows, labels and predictions with a planted weak group, and the tree settings."""
    rng = np.random.default_rng(300 + seed)
    n = int(rng.integers(150, 1200))
    x = random_frame(rng, n, 0.0)
    labels = rng.integers(0, 3 if seed % 5 == 4 else 2, n)  # some runs hold a third class
    wrong = rng.uniform(0, 1, n) < np.where(x["cat"].to_numpy() == "b", 0.5, 0.1)
    predictions = np.where(wrong, 1 - np.minimum(labels, 1), labels)
    positive, negative = 1, 0
    if seed % 3 == 0:  # text labels are compared as objects
        names = np.array(["no", "yes", "maybe"], dtype=object)
        labels, predictions, positive, negative = names[labels], names[predictions], "yes", "no"
    elif seed % 3 == 1:
        labels = labels.astype(float)
    elif seed % 2 == 0:  # numeric labels against predictions held as objects
        predictions = predictions.astype(object)
    protected = rng.choice(["M", "F", "X"], n)
    privileged, unprivileged = ["M"], ["F"]
    if seed % 4 == 1:  # a group that holds few rows
        protected = np.where(rng.uniform(0, 1, n) < 0.03, "F", "M")
    elif seed % 4 == 2:  # numeric groups, some missing, one of them made of two values
        protected = rng.choice([0.0, 1.0, 2.0, np.nan], n)
        privileged, unprivileged = [1], [0, 2]
    maximize = bool(seed % 2)
    settings = dict(predictions=predictions, protected=protected, privileged=privileged, unprivileged=unprivileged,
                    positive_outcome_label=positive, negative_outcome_label=negative,
                    categorical=["cat", "many"], continuous=["score", "ties", "wide"], maximize=maximize,
                    threshold=float(rng.uniform(0.0, 0.5)) if not maximize else 1.01,
                    min_samples=int(rng.integers(2, 60)), max_depth=int(rng.integers(-1, 4)))
    return x, pd.DataFrame({"label": labels}), settings


COUNTED = [("accuracy", "accuracy"), ("accuracy", "true_pos_rate"), ("accuracy", "true_neg_rate"),
           ("bias", "demographic_parity"), ("bias", "equal_odds_tpr"), ("bias", "equal_odds_tnr"),
           ("bias", "equal_opportunity")]


@pytest.mark.parametrize("family, name", COUNTED)
@pytest.mark.parametrize("difference", [False, True])
@pytest.mark.parametrize("seed", range(4))
def test_the_rate_sweeps_give_the_generic_trees(family, name, difference, seed):
    import importlib

    metric = getattr(importlib.import_module(f"pellar_navlet.core.metrics.{family}"), name)
    x, y, settings = metric_case(seed + 7 * COUNTED.index((family, name)))
    if difference:
        # Differences run from -1 to 1: search both ends of them.
        settings["threshold"] = 0.05 if settings["maximize"] else -0.05
    native = PellarMetricDecisionTreePandas(x=x, y=y, metric=metric, use_metric_diff=difference, **settings)
    generic = GenericMetricTree(x=x, y=y, metric=metric, use_metric_diff=difference, **settings)
    assert native._native_path
    native.build_decision_tree()
    generic.build_decision_tree()
    assert summary(native) == summary(generic)


def test_rates_with_empty_denominators_score_nan_as_the_metric_does():
    from pellar_navlet.core.metrics.accuracy import true_pos_rate

    # No positive label at all: every side's rate is NaN, on both paths, and no split is chosen.
    rng = np.random.default_rng(5)
    x = random_frame(rng, 300, 0.0)
    y = pd.DataFrame({"label": np.zeros(300, int)})
    settings = dict(metric=true_pos_rate, predictions=rng.integers(0, 2, 300), positive_outcome_label=1,
                    categorical=["cat", "many"], continuous=["score", "ties", "wide"], maximize=False, threshold=0.5)
    native = PellarMetricDecisionTreePandas(x=x, y=y, **settings)
    generic = GenericMetricTree(x=x, y=y, **settings)
    assert native._native_path
    native.build_decision_tree()
    generic.build_decision_tree()
    assert summary(native) == summary(generic)
    assert np.isnan(native.nodes[0].score)




# ---------------------------------------------------------------- KS drift tree

def shifted_region(frame, amount):
    """The comparison rows with few ties drift: their score values move by `amount`."""
    region = (frame["ties"] < 2).to_numpy()
    frame.loc[region, "score"] = frame.loc[region, "score"] + amount
    return frame


@pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")
@pytest.mark.parametrize("seed", range(12))
def test_the_ks_sweep_gives_the_generic_trees(seed):
    rng = np.random.default_rng(200 + seed)
    base = random_frame(rng, int(rng.integers(150, 900)), 0.0)
    comparison = shifted_region(random_frame(rng, int(rng.integers(100, 900)), 0.0), float(rng.uniform(0.3, 1.5)))
    if seed % 4 != 3:  # else a missing score value leaves every side NaN
        base["score"] = base["score"].fillna(0.0)
        comparison["score"] = comparison["score"].fillna(0.0)
    if seed % 4 == 1:  # equal sample sizes take the square lattice
        comparison = shifted_region(random_frame(rng, len(base), 0.0), 1.0)
        comparison["score"] = comparison["score"].fillna(0.0)
    settings = dict(measure=kolmogorov_smirnov, maximize=False, threshold=float(10 ** rng.uniform(-40, -3)),
                    min_samples=int(rng.integers(2, 60)), max_depth=int(rng.integers(-1, 5)),
                    find_most_granular=bool(seed % 3 == 0))
    native = grown(PellarDriftDecisionTreePandas, base, comparison, **settings)
    generic = grown(GenericDriftTree, base, comparison, **settings)
    assert native._native_path
    assert summary(native) == summary(generic)
    if seed % 4 != 3:
        assert len(native.nodes) > 1


@pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")
@pytest.mark.parametrize("seed", range(6))
def test_the_ks_trees_over_numbers_only_score_their_nodes_as_the_generic_trees(seed):
    """Frames of float64 columns only: the nodes' own scores are read off their rows, and
    equal the generic tree's, which reads them through the masked accessors (missing score
    values included)."""
    rng = np.random.default_rng(300 + seed)
    columns = ["score", "ties", "wide"]
    base = random_frame(rng, int(rng.integers(150, 900)), 0.0)[columns]
    comparison = shifted_region(random_frame(rng, int(rng.integers(100, 900)), 0.0), 1.0)[columns]
    if seed % 2 == 0:
        base["score"] = base["score"].fillna(0.0)
        comparison["score"] = comparison["score"].fillna(0.0)
    settings = dict(measure=kolmogorov_smirnov, maximize=False, threshold=1e-40, min_samples=int(rng.integers(2, 60)),
                    max_depth=3)
    trees = [cls(x=base, y=comparison, score_feature="score", categorical=[], continuous=columns, **settings)
             for cls in (PellarDriftDecisionTreePandas, GenericDriftTree)]
    native, generic = trees
    _clear_memos()
    native.build_decision_tree()
    assert _memo_sizes() == [0, 0, 0, 0]  # no node's masked column made
    generic.build_decision_tree()
    assert native._native_path
    assert summary(native) == summary(generic)
    assert len(native.nodes) > 1


def test_the_ks_sweep_takes_the_asymptotic_p_value_beyond_ten_thousand_rows():
    rng = np.random.default_rng(5)
    base = random_frame(rng, 10400, 0.0).drop(columns=["many"])
    comparison = shifted_region(random_frame(rng, 1500, 0.0), 0.2).drop(columns=["many"])
    for frame in (base, comparison):  # sides of more than 10000 values hold no missing value
        frame["score"] = frame["score"].fillna(0.0)
        frame["wide"] = frame["wide"].fillna(0.0)

    def tree(cls):
        made = cls(x=base, y=comparison, score_feature="score", categorical=[], continuous=["score", "wide"],
                   measure=kolmogorov_smirnov, maximize=False, threshold=1e-300, max_depth=1,
                   find_most_granular=True)
        made.build_decision_tree()
        return made

    with warnings.catch_warnings(record=True) as native_warnings:
        warnings.simplefilter("always")
        native = tree(PellarDriftDecisionTreePandas)
    with warnings.catch_warnings(record=True) as generic_warnings:
        warnings.simplefilter("always")
        generic = tree(GenericDriftTree)
    assert native._native_path
    assert summary(native) == summary(generic)
    assert {str(w.message) for w in native_warnings} == {str(w.message) for w in generic_warnings}
    assert len(native.nodes) > 1


def test_the_ks_sweep_is_taken_only_for_the_built_in_measure_without_a_handler():
    from pellar_navlet.core import calculation_handlers as handlers

    rng = np.random.default_rng(0)
    base = random_frame(rng, 200, 0.0)

    def tree(**settings):
        return PellarDriftDecisionTreePandas(x=base, y=base.copy(), score_feature="score", categorical=["cat", "many"],
                                             continuous=["score", "ties", "wide"], **settings)

    assert tree(measure=kolmogorov_smirnov)._native_path
    assert not tree(measure=lambda e, a, **k: kolmogorov_smirnov(e, a, **k))._native_path
    texts = base.assign(score=base["score"].astype(str))
    assert not PellarDriftDecisionTreePandas(x=texts, y=texts.copy(), score_feature="score", categorical=["cat"],
                                             continuous=["ties"], measure=kolmogorov_smirnov)._native_path
    made = tree(measure=kolmogorov_smirnov)
    made.score_feature = "wide"
    assert not made._native_path
    saved = {name: dict(per_type) for name, per_type in handlers.GENERIC_CALCULATION_HANDLERS.items()}
    try:
        handlers.proxy_calculation_for_type("ks_2samp", np.ndarray)(lambda a, b: (0.5, 0.25))
        assert not made._native_path and not tree(measure=kolmogorov_smirnov)._native_path
    finally:
        handlers.GENERIC_CALCULATION_HANDLERS.clear()
        handlers.GENERIC_CALCULATION_HANDLERS.update(saved)
    assert tree(measure=kolmogorov_smirnov)._native_path


# ---------------------------------------------------------------- concept-drift tree

class GenericConceptTree(PellarConceptDriftDecisionTree):
    """The concept-drift tree with its split hook replaced by itself: the generic path."""

    def score_split(self, anode, split_feature, split_function, split_value, split_symbol):
        return super().score_split(anode, split_feature, split_function, split_value, split_symbol)


def concept_frame(rng, n, flipped):
    """A frame whose target follows the sign of `score`; `flipped` turns the relation over
    where few ties are, and part of the targets move up a class."""
    frame = random_frame(rng, n, 0.0)
    frame["kind"] = rng.choice(["p", "q", "r", None], n)
    chance = np.where(frame["score"].fillna(0.0) > 0, 0.8, 0.2)
    if flipped:
        chance = np.where((frame["ties"] < 2).to_numpy(), 1 - chance, chance)
    target = (rng.uniform(0, 1, n) < chance).astype(int)
    frame["target"] = np.where(rng.uniform(0, 1, n) < 0.3, target + 1, target).astype(float)
    frame.loc[rng.uniform(0, 1, n) < 0.03, "target"] = np.nan
    return frame


def named_target(frame):
    """The same frame with the target classes as texts (missing stays missing)."""
    names = {0.0: "low", 1.0: "mid", 2.0: "high"}
    return frame.assign(target=frame["target"].map(names).astype(object))


@pytest.mark.parametrize("seed", range(18))
def test_the_contingency_sweep_gives_the_generic_trees(seed):
    rng = np.random.default_rng(300 + seed)
    base = concept_frame(rng, int(rng.integers(150, 900)), False)
    comparison = concept_frame(rng, int(rng.integers(100, 900)), True)
    settings = dict(measure=[kl_divergence, jensen_shannon_distance, earth_mover_distance][seed % 3],
                    score_feature=["score", "kind"][seed % 2], target_feature="target",
                    target_categorical=[True, False, None][(seed // 2) % 3],
                    categorical=["cat", "many", "kind"], continuous=["score", "ties", "wide", "target"],
                    maximize=True, threshold=float(rng.uniform(0.5, 5.0)), min_samples=int(rng.integers(2, 60)),
                    max_depth=int(rng.integers(-1, 5)), find_most_granular=bool(seed % 4 == 0),
                    number_of_bins=int(rng.integers(2, 12)))
    if seed % 6 == 5:  # text classes, counted by category
        base, comparison = named_target(base), named_target(comparison)
        settings.update(target_categorical=True, continuous=["score", "ties", "wide"])
    native = PellarConceptDriftDecisionTree(x=base, y=comparison, **settings)
    generic = GenericConceptTree(x=base, y=comparison, **settings)
    assert native._native_path
    native.build_decision_tree()
    generic.build_decision_tree()
    assert summary(native) == summary(generic)
    assert len(native.nodes) > 1


class AccessorConceptTree(PellarConceptDriftDecisionTree):
    """The concept-drift tree with its masked accessor replaced by itself: every score of the
    tree, its nodes' too, through the generic path."""

    def get_x_masked_feature(self, node, feature):
        return super().get_x_masked_feature(node, feature)


@pytest.mark.parametrize("seed", range(6))
def test_native_node_scores_are_those_of_the_generic_segment_score(seed):
    rng = np.random.default_rng(700 + seed)
    base = concept_frame(rng, int(rng.integers(150, 700)), False)
    comparison = concept_frame(rng, int(rng.integers(100, 700)), True)
    if seed % 3 == 2:
        base, comparison = named_target(base), named_target(comparison)
    settings = dict(measure=[kl_divergence, jensen_shannon_distance, earth_mover_distance][seed % 3],
                    score_feature=["score", "kind"][seed % 2], target_feature="target", target_categorical=True,
                    categorical=["cat", "many", "kind"], continuous=["score", "ties", "wide"], maximize=True,
                    threshold=10.0, min_samples=int(rng.integers(2, 40)), max_depth=4,
                    number_of_bins=int(rng.integers(2, 12)))
    tree = PellarConceptDriftDecisionTree(x=base, y=comparison, **settings)
    assert tree._native_path
    tree.build_decision_tree()
    assert len(tree.nodes) > 1
    generic_tree = AccessorConceptTree(x=base, y=comparison, **settings)
    generic_tree.build_decision_tree()
    assert summary(tree) == summary(generic_tree)
    for node in tree.nodes:
        generic = tree._score_masked_segment(node, None)
        assert type(node.score) is type(generic)
        assert node.score == generic or (node.score is None and generic is None)


def test_the_contingency_sweep_is_taken_only_for_built_in_concept_measures():
    rng = np.random.default_rng(3)
    base = concept_frame(rng, 300, False)

    def tree(**settings):
        return PellarConceptDriftDecisionTree(x=base, y=base.copy(), score_feature="score", target_feature="target",
                                              categorical=["cat", "many"], continuous=["score", "ties", "wide"],
                                              **settings)

    for measure in (kl_divergence, jensen_shannon_distance, earth_mover_distance):
        assert tree(measure=measure)._native_path
    assert not tree(measure=lambda e, a: kl_divergence(e, a))._native_path
    made = tree()
    made.measure = psi
    assert not made._native_path
    made.measure = kl_divergence
    made.score_feature = "wide"
    assert not made._native_path
    mixed = base.assign(kind=rng.choice(np.array(["p", 1, None], dtype=object), len(base)))
    assert not PellarConceptDriftDecisionTree(x=mixed, y=mixed.copy(), score_feature="kind", target_feature="target",
                                              categorical=["cat", "kind"], continuous=["ties"])._native_path


def test_settings_changed_after_construction_reach_the_sweeps():
    rng = np.random.default_rng(9)
    base = concept_frame(rng, 400, False)
    comparison = concept_frame(rng, 400, True)
    shared = dict(categorical=["cat", "many"], continuous=["score", "ties", "wide"], maximize=True, threshold=50.0)
    trees = [cls(x=base, y=comparison, score_feature="score", target_feature="target", **shared)
             for cls in (PellarConceptDriftDecisionTree, GenericConceptTree)]
    base_ks = base.assign(score=base["score"].fillna(0.0))
    comparison_ks = shifted_region(comparison.assign(score=comparison["score"].fillna(0.0)), 1.0)
    trees += [cls(x=base_ks, y=comparison_ks, score_feature="score", measure=kolmogorov_smirnov, **shared)
              for cls in (PellarDriftDecisionTreePandas, GenericDriftTree)]
    for tree in trees:
        tree.min_samples = 40
        tree.maximize = False
        tree.threshold = 1e-30
        tree.max_depth = 3
        tree.build_decision_tree()
    assert trees[0]._native_path and trees[2]._native_path
    assert summary(trees[0]) == summary(trees[1])
    assert summary(trees[2]) == summary(trees[3])
    assert len(trees[0].nodes) > 1 and len(trees[2].nodes) > 1


def test_the_ks_sweeps_best_split_scores_scipys_exact_p_values():
    from scipy.stats import ks_2samp

    from pellar_navlet.core.algorithms.abstract_decision_tree import TreeNode

    rng = np.random.default_rng(21)
    base = random_frame(rng, 700, 0.0).drop(columns=["many"])
    comparison = shifted_region(random_frame(rng, 640, 0.0), 1.0).drop(columns=["many"])
    for frame in (base, comparison):
        frame["score"] = frame["score"].fillna(0.0)
    for continuous, categorical in ((["score", "wide"], []), (["score"], ["cat"])):
        tree = PellarDriftDecisionTreePandas(x=base, y=comparison, score_feature="score", measure=kolmogorov_smirnov,
                                             continuous=continuous, categorical=categorical, maximize=False,
                                             min_samples=20)
        assert tree._native_path
        root = TreeNode(x_mask=np.ones(len(base), bool), y_mask=np.ones(len(comparison), bool))
        feature, value, score = tree.find_best_split(root)

        def sides(frame):
            column = frame[feature]
            if tree.is_categorical(feature):  # unlisted columns are guessed
                return column == value, (column != value) & column.notna()  # "!=" holds on no missing value
            return column <= value, column > value

        (base_left, base_right), (comparison_left, comparison_right) = sides(base), sides(comparison)
        expected = min(
            ks_2samp(comparison.loc[comparison_left, "score"], base.loc[base_left, "score"], method="exact").pvalue,
            ks_2samp(comparison.loc[comparison_right, "score"], base.loc[base_right, "score"],
                     method="exact").pvalue)
        assert score == expected
        assert score < 1e-3  # the shifted region is found


def test_the_contingency_sweeps_best_split_scores_scipys_distances():
    from scipy.spatial.distance import jensenshannon
    from scipy.stats import entropy

    from pellar_navlet.core.algorithms.abstract_decision_tree import TreeNode

    rng = np.random.default_rng(22)
    base = concept_frame(rng, 800, False)
    comparison = concept_frame(rng, 700, True)
    for frame in (base, comparison):
        frame["kind"] = np.where(frame["score"].fillna(0.0) > 0, "up", "down")
        frame.loc[rng.uniform(0, 1, len(frame)) < 0.05, "kind"] = None
    classes = sorted(set(base["target"].dropna()) | set(comparison["target"].dropna()))

    def conditional(frame):
        kept = frame.dropna(subset=["kind", "target"])
        table = pd.crosstab(kept["target"], kept["kind"]).reindex(index=classes, fill_value=0)
        return table / table.sum(axis=0)

    for measure, reference in ((jensen_shannon_distance, jensenshannon), (kl_divergence, entropy)):
        tree = PellarConceptDriftDecisionTree(x=base, y=comparison, score_feature="kind", target_feature="target",
                                              target_categorical=True, categorical=["cat", "kind"],
                                              continuous=["ties", "wide"], measure=measure, min_samples=20)
        assert tree._native_path
        root = TreeNode(x_mask=np.ones(len(base), bool), y_mask=np.ones(len(comparison), bool))
        feature, value, score = tree.find_best_split(root)

        def side_score(base_rows, comparison_rows):
            base_table, comparison_table = conditional(base[base_rows]), conditional(comparison[comparison_rows])
            shared = [kind for kind in ("down", "up") if kind in base_table and kind in comparison_table]
            return max(reference(base_table[kind], comparison_table[kind]) for kind in shared)

        def sides(frame):
            column = frame[feature]
            if tree.is_categorical(feature):
                return column == value, (column != value) & column.notna()  # "!=" holds on no missing value
            return column <= value, column > value

        (base_left, base_right), (comparison_left, comparison_right) = sides(base), sides(comparison)
        expected = max(side_score(base_left, comparison_left), side_score(base_right, comparison_right))
        assert score == pytest.approx(expected, rel=1e-12)
        assert score > 0.1  # the turned relation is found


def ks_case_frames(name, rng):
    """Base and comparison frames of one case of the table below."""
    if name == "ties":
        base = random_frame(rng, 700, 0.0)
        comparison = shifted_region(random_frame(rng, 640, 0.0), 0.5)
        for frame in (base, comparison):
            frame["score"] = frame["score"].fillna(0.0).round(0)
    elif name == "small sides":
        base = random_frame(rng, 36, 0.0)
        comparison = shifted_region(random_frame(rng, 30, 0.0), 1.5)
    elif name == "equal statistics":
        base = random_frame(rng, 400, 0.0)
        comparison = base.copy()
    elif name == "equal sizes":
        base = random_frame(rng, 500, 0.0)
        comparison = shifted_region(random_frame(rng, 500, 0.0), 0.8)
    elif name == "around the exact limit":
        base = random_frame(rng, 10040, 0.0).drop(columns=["many", "cat"])
        comparison = shifted_region(random_frame(rng, 9990, 0.0), 0.3).drop(columns=["many", "cat"])
    else:  # missing score values: whole sides without a present value
        base = random_frame(rng, 600, 0.0)
        comparison = shifted_region(random_frame(rng, 560, 0.0), 0.7)
        for frame in (base, comparison):
            frame.loc[frame["wide"] < -1.0, "score"] = np.nan
    for frame in (base, comparison):
        if name != "missing score values":
            frame["score"] = frame["score"].fillna(0.0)
        frame["wide"] = frame["wide"].fillna(0.0)
    return base, comparison


KS_CASES = [("ties", 2), ("ties", 40), ("small sides", 2), ("equal statistics", 5), ("equal sizes", 10),
            ("around the exact limit", 900), ("missing score values", 3)]


@pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")
@pytest.mark.parametrize("name, min_samples", KS_CASES)
def test_the_ks_search_that_leaves_out_candidates_keeps_every_split(name, min_samples):
    """The native KS search works out a candidate's p-value only where it can be the
    smallest; the generic search works out every one. Both grow the same tree, node for
    node, with the same scores."""
    rng = np.random.default_rng(400 + KS_CASES.index((name, min_samples)))
    base, comparison = ks_case_frames(name, rng)
    categorical = [c for c in ("cat", "many") if c in base]
    settings = dict(measure=kolmogorov_smirnov, maximize=False, threshold=1e-12, min_samples=min_samples,
                    max_depth=1 if name == "around the exact limit" else 4)

    def grown_case(cls):
        tree = cls(x=base, y=comparison, score_feature="score", categorical=categorical,
                   continuous=["score", "ties", "wide"], **settings)
        tree.build_decision_tree()
        return tree

    native = grown_case(PellarDriftDecisionTreePandas)
    generic = grown_case(GenericDriftTree)
    assert native._native_path
    assert summary(native) == summary(generic)
