"""The Hellinger distance of value frequencies and its permutation significance."""

import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.pipelines import eda_pipeline
from pellar_navlet.core.pipelines.eda_pipeline import (
    calculate_hellinger_distance,
    calculate_subset_distance_dist,
    hellinger_distance,
)


def reference_distance(a, b):
    p = pd.Series(a, dtype=object).value_counts(normalize=True)
    q = pd.Series(b, dtype=object).value_counts(normalize=True)
    p, q = p.align(q, fill_value=0.0)
    return math.sqrt(((np.sqrt(p) - np.sqrt(q)) ** 2).sum()) / math.sqrt(2)


SAMPLES = {
    "numbers": (np.array([0, 1, 1, 2, 2, 2, 3, 0, 1, 2]), np.array([2, 2, 3, 3])),
    "texts": (["a", "b", "b", "c", "a", "a"], ["c", "c", "b"]),
    "series": (pd.Series([1.5, 2.5, 2.5, 4.0], index=[9, 8, 7, 6]), pd.Series([2.5, 4.0], index=[8, 6])),
}


@pytest.mark.parametrize("name", SAMPLES)
def test_distance_equals_the_formula_over_relative_frequencies(name):
    a, b = SAMPLES[name]
    assert calculate_hellinger_distance(a, b) == pytest.approx(reference_distance(a, b), abs=1e-15)
    assert calculate_hellinger_distance(b, a) == pytest.approx(calculate_hellinger_distance(a, b), abs=1e-15)


def test_sqrt2_constant():
    assert eda_pipeline._SQRT2 == math.sqrt(2)


@pytest.mark.parametrize(
    "first, second, expected",
    [
        ([1, 2, 2, 3], [1, 2, 2, 3], (0.0, 1.0)),  # a sample and itself
        ([1, 1, 2, 2, 3, 3], [4, 5], (1.0, 0.0)),  # no shared value
        ([1, 1, 2, 2], [1, 2, 2, 2], (None, 0.0)),  # as long: every subset is the whole sample
        ([], [], (0.0, 1.0)),
    ],
)
def test_edge_cases(first, second, expected):
    distance, significance = hellinger_distance(first, second)
    if expected[0] is not None:
        assert distance == pytest.approx(expected[0], abs=1e-12)
    else:
        assert distance > 0
    assert significance == expected[1]


@pytest.mark.parametrize("first, second, error", [([], [1], ZeroDivisionError), ([1], [], ZeroDivisionError),
                                                  ([1, 2], [1, 2, 2], ValueError)])
def test_refusals(first, second, error):
    with pytest.raises(error):
        hellinger_distance(first, second)


def test_significance_is_a_share_of_a_thousand_and_repeats_after_reseeding():
    rng = np.random.default_rng(3)
    parent = rng.choice(["x", "y", "z"], 400, p=[0.5, 0.3, 0.2])
    part = parent[:60]
    np.random.seed(11)
    first = hellinger_distance(parent, part)
    second = hellinger_distance(parent, part)
    np.random.seed(11)
    assert hellinger_distance(parent, part) == first
    assert first[0] == second[0]
    assert round(first[1] * 1000) == pytest.approx(first[1] * 1000)


def test_a_call_is_its_composition_for_every_seed():
    rng = np.random.default_rng(4)
    parent = rng.integers(0, 5, 300)
    part = np.concatenate([parent[:40], np.full(10, 4)])
    for seed in (0, 1, 13, 2024):
        np.random.seed(seed)
        distance, significance = hellinger_distance(parent, part)
        np.random.seed(seed)
        null = calculate_subset_distance_dist(parent, part, calculate_hellinger_distance)
        assert distance == calculate_hellinger_distance(parent, part)
        assert significance == np.mean(null >= distance)
        assert null.shape == (1000,) and null.dtype == np.float64


def test_a_wrapped_statistic_sees_the_same_subsets():
    rng = np.random.default_rng(5)
    parent = pd.Series(rng.integers(0, 4, 120))
    seen = []

    def wrapped(whole, subset):
        seen.append(len(subset))
        return calculate_hellinger_distance(whole, subset)

    np.random.seed(7)
    native = calculate_subset_distance_dist(parent, parent[:30], calculate_hellinger_distance, num_samples=50)
    np.random.seed(7)
    generic = calculate_subset_distance_dist(parent, parent[:30], wrapped, num_samples=50)
    assert seen == [30] * 50
    np.testing.assert_array_equal(native, generic)


def test_subsets_keep_the_parent_order_and_the_shorter_length():
    parent = list(range(10))
    taken = []
    calculate_subset_distance_dist(parent, [0, 0, 0], lambda whole, subset: taken.append(list(subset)) or 0.0,
                                   num_samples=20)
    assert all(len(t) == 3 and t == sorted(t) for t in taken)
    assert len({tuple(t) for t in taken}) > 1
