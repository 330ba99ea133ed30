"""The EDA tree's swept split search against the search that scores each candidate on its own.

With the built-in metrics a node's columns are swept once; with debug lines on, or with any
other metric, every candidate is scored by itself (through the metric for a replaced one).
All three must grow the same tree: the same splits, thresholds, scores and significances,
and for the Hellinger distance the same draws from NumPy's generator. The threads the
sweeps and the significances use must not change any of it.
"""

import logging
import os

import numpy as np
import pandas as pd
import pytest
import scipy.stats as st

from pellar_navlet.core.algorithms.eda_decisiontree import PellarEDADecisionTree
from pellar_navlet.core.pipelines.eda_pipeline import hellinger_distance


def literal_ks(a, b):
    return st.ks_2samp(a, b)


def literal_hellinger(a, b):
    return hellinger_distance(a, b)


def frame(n, seed, missing):
    rng = np.random.default_rng(seed)
    x = pd.DataFrame({"age": rng.integers(18, 90, n).astype(float), "city": rng.choice(["Rome", "Oslo", "Paris"], n),
                      "income": rng.normal(50, 10, n), "band": rng.integers(0, 4, n)})
    if missing:
        x.loc[rng.random(n) < 0.08, "age"] = np.nan
        x.loc[rng.random(n) < 0.08, "city"] = None
    plant = ((x.age > 60) & (x.city == "Oslo")).to_numpy()
    return x, plant, rng


def target(kind, plant, rng):
    n = len(plant)
    if kind == "float":
        return rng.normal(size=n) + np.where(plant, 1.5, 0.0)
    if kind == "ties":
        return np.round(rng.normal(size=n) + np.where(plant, 1.5, 0.0)).astype(int)
    return pd.Series(np.where(rng.random(n) < np.where(plant, 0.8, 0.3), "yes", "no"))


def nodes(root):
    out, stack = [], [root]
    while stack:
        node = stack.pop()
        out.append((node.segment_name, node.split_column, node.split_item, node.score, node.significance,
                    node.number_of_samples))
        stack.extend(reversed(node.children))
    return out


def grow(x, y, metric, min_samples, seed):
    np.random.seed(seed)
    options = {"min_samples": min_samples, "categorical": ["city", "band"], "continuous": ["age", "income"]}
    if metric is not None:
        options["distance_metric"] = metric
    root = PellarEDADecisionTree(x, y, **options)
    summary = root.get_demographic_summary()[["segment", "sample_size", "distance", "pvalue"]]
    return nodes(root), summary, np.random.randint(0, 2**31 - 1)


# (target kind, rows, min_samples, missing values): quantile levels at the larger nodes,
# every distinct value at the nodes under three times min_samples.
CASES = [
    ("float", 240, 25, False),
    ("float", 200, 30, True),
    ("ties", 240, 20, True),
    ("text", 240, 25, False),
    ("text", 200, 30, True),
]


@pytest.mark.parametrize("kind, rows, min_samples, missing", CASES)
def test_swept_search_grows_the_tree_of_the_per_candidate_search(kind, rows, min_samples, missing, caplog):
    x, plant, rng = frame(rows, 11, missing)
    y = target(kind, plant, rng)
    builtin = hellinger_distance if kind == "text" else None
    literal = literal_hellinger if kind == "text" else literal_ks
    swept = grow(x, y, builtin, min_samples, 7)
    with caplog.at_level(logging.DEBUG):
        one_by_one = grow(x, y, builtin, min_samples, 7)
    assert any(m.startswith("Split Score at ") for m in caplog.messages)
    through_metric = grow(x, y, literal, min_samples, 7)
    assert len(swept[0]) > 3
    for other in (one_by_one, through_metric):
        assert swept[0] == other[0]
        pd.testing.assert_frame_equal(swept[1], other[1])
        assert swept[2] == other[2]  # the generator is left where the metric calls leave it


def test_a_node_of_few_rows_tries_every_distinct_value():
    # 50 rows and min_samples 30: no quantile level, so every distinct value is a candidate;
    # the best one sets the two rows whose targets lie far from the rest apart. That side is
    # too small to be a segment and counts for nothing; the 48 alike rows score their distance
    # in units of its chance spread, sqrt(48 * 50 / 98).
    x = pd.DataFrame({"v": np.arange(50, dtype=float)})
    y = np.r_[np.zeros(48), 10.0, 11.0]
    root = PellarEDADecisionTree(x, y, min_samples=30, continuous=["v"], categorical=[""])
    assert root.split_item == 47.0
    assert root.children[1].number_of_samples == 2
    expected = st.ks_2samp(y, y[:48]).statistic * np.sqrt(48 * 50 / 98)
    assert root.score_split_continuous(47.0, 0) == pytest.approx(expected, rel=1e-12)


def test_threads_do_not_change_the_tree_or_its_summary():
    if not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 2:
        pytest.skip("needs a process that may run on two processors")
    cpus = os.sched_getaffinity(0)
    # Nodes of thousands of rows sweep their columns side by side; the Hellinger
    # significances and the summary's comparisons are shared among threads.
    # The float case's root (5,200 rows) takes the side-by-side sweep; the text case stays
    # small, since each Hellinger significance draws 1,000 random subsets.
    cases = []
    for rows, kind, metric, min_samples in ((5200, "float", None, 600), (1000, "text", hellinger_distance, 400)):
        x, plant, rng = frame(rows, 5, True)
        cases.append((x, target(kind, plant, rng), metric, min_samples))
    for x, y, metric, min_samples in cases:
        try:
            os.sched_setaffinity(0, {min(cpus)})
            alone = grow(x, y, metric, min_samples, 3)
        finally:
            os.sched_setaffinity(0, cpus)
        shared = grow(x, y, metric, min_samples, 3)
        assert alone[0] == shared[0] and alone[2] == shared[2]
        pd.testing.assert_frame_equal(alone[1], shared[1])


def ordinary_frame(rows, seed):
    # Texts with gaps, nullable integers and a categorical column beside the numbers.
    x, plant, rng = frame(rows, seed, True)
    visits = pd.array(rng.poisson(3.0, rows), dtype="Int64")
    visits[rng.random(rows) < 0.05] = pd.NA
    x["band"] = visits
    x["city"] = pd.Categorical(x["city"])
    return x, plant, rng


@pytest.mark.parametrize("kind", ["float", "text"])
def test_the_nodes_searched_ahead_on_threads_grow_the_tree_searched_node_by_node(kind, caplog):
    # The built-in search runs ahead of the growth, each node taking the answer searched for
    # its rows; with debug lines on, each node searches when its turn comes.
    x, plant, rng = ordinary_frame(900, 5)
    y = target(kind, plant, rng)
    builtin = hellinger_distance if kind == "text" else None
    ahead = grow(x, y, builtin, 15, 3)
    with caplog.at_level(logging.DEBUG):
        node_by_node = grow(x, y, builtin, 15, 3)
    assert len(ahead[0]) > 40
    assert ahead[0] == node_by_node[0]
    pd.testing.assert_frame_equal(ahead[1], node_by_node[1])
    assert ahead[2] == node_by_node[2]
    # After the growth a node searches by itself, and finds the split it made.
    np.random.seed(3)
    root = PellarEDADecisionTree(x, y, min_samples=15, categorical=["city", "band"], continuous=["age", "income"],
                                 **({"distance_metric": builtin} if builtin else {}))
    inner = next(child for child in root.children if len(child.children) > 0)
    _, column, value = inner.find_best_split()
    assert (column, value) == (inner.split_column, inner.split_item)
