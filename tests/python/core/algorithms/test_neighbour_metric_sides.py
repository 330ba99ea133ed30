"""The individual_fairness tree scores a column's candidate sides natively, all at once: on an
ordinary frame (texts, integer counts with missing cells, nullable and categorical columns) it
grows the tree that the search through the class's own scoring hooks grows, where the built-in
metric is called on each side's rows; alone and as the groups' difference."""

import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.algorithms import PellarMetricDecisionTreePandas
from pellar_navlet.core.metrics.bias import individual_fairness


class SideBySide(PellarMetricDecisionTreePandas):
    """Scores every candidate through the hooks: the built-in metric on each side's rows."""

    def score_split_continuous(self, node, split_value, split_feature):
        return super().score_split_continuous(node, split_value, split_feature)

    def score_split_categorical(self, node, split_value, split_feature):
        return super().score_split_categorical(node, split_value, split_feature)


def ordinary_frame(rows, seed):
    rng = np.random.default_rng(seed)
    calls = pd.array(rng.poisson(2.0, rows), dtype="Int64")
    calls[rng.choice(rows, rows // 10, replace=False)] = pd.NA
    return pd.DataFrame({
        "tenure": rng.normal(10.0, 3.0, rows).round(1),
        "plan": rng.choice(["basic", "plus", "max"], rows).astype(object),
        "calls": calls,
        "region": pd.Categorical(rng.choice(["east", "west"], rows)),
        "age": rng.integers(18, 80, rows),
    })


def summary(tree):
    def score(value):
        return repr(value) if value is None or math.isnan(float(value)) else float(value)

    nodes = [(n.segment_name, n.number_of_samples, score(n.score)) for n in tree.nodes]
    segments = {rule: (score(s.score), s.number_of_samples)
                for rule, s in tree.get_all_segments(include_segments_below_min=True).items()}
    return nodes, segments


CASES = [
    # (seed, metric difference, maximize)
    (0, True, True),
    (1, True, False),
    (2, False, True),
    (3, False, False),
]


@pytest.mark.parametrize("seed, difference, maximize", CASES)
def test_sides_scored_at_once_grow_the_tree_the_hooks_grow(seed, difference, maximize):
    rows = 600
    x = ordinary_frame(rows, seed)
    rng = np.random.default_rng(seed + 10)
    pred = ((x["tenure"] < 9.5) ^ (rng.random(rows) < 0.2)).astype(int).to_numpy()
    settings = dict(y=pd.DataFrame({"label": rng.integers(0, 2, rows)}), predictions=pred,
                    categorical=["plan", "region"], continuous=["tenure", "calls", "age"], maximize=maximize,
                    threshold=2.0 if maximize else -2.0, min_samples=60, max_depth=3, use_metric_diff=difference,
                    positive_outcome_label=1, negative_outcome_label=0)
    if difference:
        settings.update(protected=rng.choice(["M", "F"], rows), privileged=["M"], unprivileged=["F"])
    native = PellarMetricDecisionTreePandas(x=x, metric=individual_fairness, **settings)
    through_hooks = SideBySide(x=x, metric=individual_fairness, **settings)
    native.build_decision_tree()
    through_hooks.build_decision_tree()
    assert len(native.nodes) > 3
    assert summary(native) == summary(through_hooks)


def test_a_side_with_an_infinite_value_is_refused_as_the_metric_refuses_it():
    rows = 200
    x = pd.DataFrame({"a": np.linspace(0.0, 1.0, rows), "b": np.r_[np.full(rows - 1, 1.0), np.inf]})
    pred = np.arange(rows) % 2
    tree = PellarMetricDecisionTreePandas(x=x, metric=individual_fairness, y=pd.DataFrame({"label": pred}),
                                          predictions=pred, continuous=["a", "b"], categorical=[], maximize=True,
                                          threshold=2.0, min_samples=20, max_depth=2)
    with pytest.raises(ValueError, match="infinity"):
        tree.build_decision_tree()
    with pytest.raises(ValueError, match="infinity"):
        individual_fairness(data=x, pred=pred)
