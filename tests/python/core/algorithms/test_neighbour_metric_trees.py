"""The individual_fairness tree finds its neighbours natively: it grows the segments that the
same tree grows with a metric of the user's that asks scikit-learn for the neighbours of each
candidate side (StandardScaler, then NearestNeighbors with a ball tree)."""

import math
import types

import numpy as np
import pandas as pd
import pytest
from sklearn.neighbors import NearestNeighbors
from sklearn.preprocessing import StandardScaler

from pellar_navlet.core.algorithms import PellarMetricDecisionTreePandas
from pellar_navlet.core.metrics.bias import individual_fairness


def scikit_learn_individual_fairness(data=None, pred=None, **_):
    # Row after row, as the prepared features reach scikit-learn (the scaler's sums, and so
    # which rows tie, follow the layout).
    data, pred = np.ascontiguousarray(np.asarray(data, dtype=float)), np.asarray(pred, dtype=float)
    if len(pred) < 10:
        return types.SimpleNamespace(value=math.nan)
    scaled = StandardScaler().fit_transform(data)
    lists = NearestNeighbors(n_neighbors=10, algorithm="ball_tree").fit(scaled).kneighbors(scaled,
                                                                                          return_distance=False)
    return types.SimpleNamespace(value=1.0 - np.mean(np.abs(pred - pred[lists].mean(axis=1))))


scikit_learn_individual_fairness.__name__ = "individual_fairness"


def score(value):
    # The reference averages with NumPy: the last digits of a sum may differ.
    if value is None or math.isnan(float(value)):
        return repr(value)
    return round(float(value), 12)


def summary(tree):
    nodes = [(n.segment_name, n.number_of_samples, n.depth, score(n.score), list(n.child_indices)) for n in tree.nodes]
    segments = {rule: (score(s.score), s.number_of_samples) for rule, s in
                tree.get_all_segments(include_segments_below_min=True).items()}
    return nodes, segments, list(tree.get_segments())


@pytest.mark.parametrize("seed, maximize", [(0, True), (1, False), (2, True)])
def test_the_native_neighbours_grow_the_segments_scikit_learn_neighbours_grow(seed, maximize):
    rng = np.random.default_rng(seed)
    n = 400
    x = pd.DataFrame({"score": rng.normal(0, 1, n), "wide": rng.normal(50, 20, n), "grade": rng.integers(0, 4, n)})
    pred = np.where(rng.uniform(0, 1, n) < np.where(x["score"] > 0.5, 0.8, 0.3), 1, 0)
    settings = dict(y=pd.DataFrame({"label": rng.integers(0, 2, n)}), predictions=pred, categorical=["grade"],
                    continuous=["score", "wide"], maximize=maximize, threshold=1.01 if maximize else -1.01,
                    min_samples=40, max_depth=3, use_metric_diff=True, protected=rng.choice(["M", "F"], n),
                    privileged=["M"], unprivileged=["F"], positive_outcome_label=1, negative_outcome_label=0)
    native = PellarMetricDecisionTreePandas(x=x, metric=individual_fairness, **settings)
    reference = PellarMetricDecisionTreePandas(x=x, metric=scikit_learn_individual_fairness, **settings)
    native.build_decision_tree()
    reference.build_decision_tree()
    assert len(native.nodes) > 1
    assert summary(native) == summary(reference)


@pytest.mark.parametrize("rows", [300, 2500])
def test_rows_at_equal_distances_are_chosen_as_scikit_learn_chooses_them(rows):
    # Rounded numbers and counts: many rows lie at the tenth neighbour's distance.
    rng = np.random.default_rng(rows)
    data = pd.DataFrame({"a": rng.normal(size=rows).round(1), "b": rng.poisson(1.0, rows),
                         "c": rng.normal(size=rows).round(0)})
    pred = rng.random(rows).round(1)
    expected = scikit_learn_individual_fairness(data=data, pred=pred).value
    assert individual_fairness(data=data, pred=pred).value == pytest.approx(expected, rel=1e-12, abs=1e-12)


@pytest.mark.parametrize("rows, levels", [(400, 0), (1500, 3), (3000, 2)])
def test_whole_number_predictions_keep_the_rows_scikit_learn_keeps_at_equal_distances(rows, levels):
    # Counts and rounded numbers: many rows lie at the tenth neighbour's distance, and some
    # rows repeat more than ten times; the predictions are 0/1 labels.
    rng = np.random.default_rng(rows)
    if levels == 0:
        data = pd.DataFrame({"a": rng.normal(size=rows), "b": rng.normal(size=rows)})
    else:
        data = pd.DataFrame({"a": rng.integers(0, levels, rows), "b": rng.poisson(1.0, rows),
                             "c": rng.normal(size=rows).round(0)})
    pred = rng.integers(0, 2, rows)
    expected = scikit_learn_individual_fairness(data=data, pred=pred).value
    assert individual_fairness(data=data, pred=pred).value == pytest.approx(expected, rel=1e-12, abs=1e-12)
    assert individual_fairness(data=data, pred=np.ones(rows, dtype=int)).value == 1.0
