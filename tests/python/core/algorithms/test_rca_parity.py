"""The RCA trees' native sweeps (drift bins, confusion counts) against their generic hook path, on random frames."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.algorithms import PellarDriftDecisionTreePandas, PellarMetricDecisionTreePandas
from pellar_navlet.core.measures.drift_measures import jensen_shannon, kolmogorov_smirnov, psi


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


def test_the_native_path_is_taken_only_for_built_in_binned_measures():
    rng = np.random.default_rng(0)
    base = random_frame(rng, 200, 0.0)
    edges = np.linspace(-3, 3, 10)

    def tree(**settings):
        return PellarDriftDecisionTreePandas(x=base, y=base.copy(), score_feature="score", categorical=["cat", "many"],
                                             continuous=["score", "ties", "wide"], **settings)

    assert tree(breakpoints=edges)._native_path
    assert tree(measure=jensen_shannon, breakpoints=edges)._native_path
    assert not tree(measure=kolmogorov_smirnov, breakpoints=edges)._native_path
    assert not tree(breakpoints=None)._native_path
    assert not tree(breakpoints=edges, is_categorical=True)._native_path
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
