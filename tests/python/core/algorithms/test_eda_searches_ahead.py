"""The EDA tree searches its nodes' splits ahead of its growth, on worker threads, and each
node takes the answer searched for its rows: on an ordinary frame (texts with gaps, integer
bands, nullable integers, a categorical column) the tree is the one grown node by node with
debug lines on (which searches each node only when its turn comes, candidate by candidate),
for the KS test and the Hellinger distance alike, with NumPy's generator left in the same
place; a node searched again after the growth finds the same split."""

import logging

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.algorithms.eda_decisiontree import PellarEDADecisionTree
from pellar_navlet.core.pipelines.eda_pipeline import hellinger_distance


def ordinary_frame(rows, seed):
    rng = np.random.default_rng(seed)
    visits = pd.array(rng.poisson(3.0, rows), dtype="Int64")
    visits[rng.random(rows) < 0.05] = pd.NA
    x = pd.DataFrame({"age": rng.integers(18, 90, rows).astype(float),
                      "city": rng.choice(["Rome", "Oslo", "Paris"], rows).astype(object),
                      "income": rng.normal(50, 10, rows).round(1),
                      "visits": visits,
                      "plan": pd.Categorical(rng.choice(["basic", "plus"], rows))})
    x.loc[rng.random(rows) < 0.05, "city"] = None
    plant = ((x.age > 60) & (x.city == "Oslo")).to_numpy()
    return x, plant, rng


def nodes(root):
    out, stack = [], [root]
    while stack:
        node = stack.pop()
        out.append((node.segment_name, node.split_column, node.split_item, node.score, node.significance,
                    node.number_of_samples))
        stack.extend(reversed(node.children))
    return out


def grow(x, y, metric, seed):
    np.random.seed(seed)
    options = {"min_samples": 15, "categorical": ["city", "plan"], "continuous": ["age", "income", "visits"]}
    if metric is not None:
        options["distance_metric"] = metric
    root = PellarEDADecisionTree(x, y, **options)
    return root, nodes(root), np.random.randint(0, 2**31 - 1)


@pytest.mark.parametrize("kind", ["ks", "hellinger"])
def test_the_tree_searched_ahead_is_the_tree_searched_node_by_node(kind, caplog):
    x, plant, rng = ordinary_frame(1500, 5)
    if kind == "ks":
        y, metric = rng.normal(size=len(x)) + np.where(plant, 1.5, 0.0), None
    else:
        y, metric = pd.Series(np.where(rng.random(len(x)) < np.where(plant, 0.8, 0.3), "yes", "no")), \
            hellinger_distance
    root, ahead, draw = grow(x, y, metric, 3)
    with caplog.at_level(logging.DEBUG):
        _, node_by_node, draw_after = grow(x, y, metric, 3)
    assert len(ahead) > 40
    assert ahead == node_by_node
    assert draw == draw_after
    # The growth is over: a node searches by itself, and finds the split it made.
    inner = root.children[0]
    score, column, value = inner.find_best_split()
    assert (column, value) == (inner.split_column, inner.split_item)
