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


LONGER_SUBSET = ("boolean index did not match indexed array along dimension 0; dimension is {} but "
                 "corresponding boolean dimension is {}")


@pytest.mark.parametrize("parent, other, samples, refused", [
    (list(range(4)), list(range(10)), 1000, True),  # the other sample is the longer one
    (list(range(4)), list(range(10)), 0, False),  # nothing drawn: nothing refused, an empty null
    (list(range(4)), list(range(10)), -2, False),
    (list(range(10)), list(range(4)), 5, False),
    (list(range(5)), list(range(5)), 3, False),
])
def test_a_subset_longer_than_its_parent_is_refused_before_any_draw(parent, other, samples, refused):
    calls = []

    def statistic(whole, subset):
        calls.append(len(subset))
        return 0.0

    if refused:
        with pytest.raises(ValueError) as error:
            calculate_subset_distance_dist(parent, other, statistic, num_samples=samples)
        assert str(error.value) == LONGER_SUBSET.format(len(parent), len(other))
        assert calls == []
        return
    null = calculate_subset_distance_dist(parent, other, statistic, num_samples=samples)
    assert null.shape == (max(samples, 0),) and null.dtype == np.float64
    assert calls == [min(len(parent), len(other))] * max(samples, 0)


def test_the_significance_refuses_a_longer_second_sample_in_the_same_words():
    with pytest.raises(ValueError) as error:
        hellinger_distance([1, 2], [1, 2, 2])
    assert str(error.value) == LONGER_SUBSET.format(2, 3)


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


def factorized_distance(a, b):
    """The distance over pandas' codes of both samples, summed in the order of the codes."""
    series = [s.reset_index(drop=True) if isinstance(s, pd.Series) else pd.Series(np.asarray(s).reshape(-1))
              if isinstance(s, np.ndarray) else pd.Series(list(s), dtype=object) for s in (a, b)]
    codes, uniques = pd.factorize(pd.concat(series, ignore_index=True), use_na_sentinel=False)
    n1, n2 = len(series[0]), len(series[1])
    p = np.bincount(codes[:n1], minlength=len(uniques)) / n1
    q = np.bincount(codes[n1:], minlength=len(uniques)) / n2
    total = 0.0
    for d in np.sqrt(p) - np.sqrt(q):
        total += d * d
    return math.sqrt(total) / math.sqrt(2)


def as_objects(values):
    """The same categories as values only Python compares: each value in a tuple, a missing one as None."""
    return pd.Series([None if pd.isna(v) else (v,) for v in values], dtype=object)


def random_samples(kind, rng):
    if kind == "floats with NaN":
        pool = np.array([0.5, -0.0, 0.0, 2.0, np.nan, 7.25])
        return rng.choice(pool, 200), rng.choice(pool[1:], 60)
    if kind == "integers and floats":
        return rng.integers(0, 6, 200), rng.integers(0, 8, 60).astype(float)
    if kind == "truth values and integers":
        return rng.integers(0, 2, 200).astype(bool), rng.integers(0, 3, 60)
    if kind == "texts with missing":
        pool = np.array(["a", "b", None, "é", "c"], dtype=object)
        return pd.Series(pool[rng.integers(0, 5, 200)]), list(pool[rng.integers(0, 4, 60)])
    if kind == "categories":
        return (pd.Series(pd.Categorical(rng.choice(["x", "y", "z"], 200), categories=["z", "y", "x"])),
                pd.Series(rng.choice(["y", "w"], 60)))
    if kind == "nullable integers":
        values = pd.array(rng.integers(0, 4, 200), dtype="Int64")
        values[::7] = pd.NA
        return pd.Series(values), pd.Series(rng.integers(0, 5, 60))
    raise AssertionError(kind)


KINDS = ["floats with NaN", "integers and floats", "truth values and integers", "texts with missing", "categories",
         "nullable integers"]


class TestNativeCategoriesAgainstPandas:
    @pytest.mark.parametrize("seed", range(3))
    @pytest.mark.parametrize("kind", KINDS)
    def test_distance_is_the_one_over_pandas_codes(self, kind, seed):
        a, b = random_samples(kind, np.random.default_rng(seed))
        assert calculate_hellinger_distance(a, b) == factorized_distance(a, b)
        assert calculate_hellinger_distance(b, a) == factorized_distance(b, a)

    @pytest.mark.parametrize("kind", KINDS)
    def test_significance_and_null_are_those_of_pandas_categories(self, kind):
        a, b = random_samples(kind, np.random.default_rng(9))
        objects_a, objects_b = as_objects(a), as_objects(b)
        np.random.seed(3)
        native = hellinger_distance(a, b)
        np.random.seed(3)
        generic = hellinger_distance(objects_a, objects_b)
        assert native == generic
        np.random.seed(5)
        native_null = calculate_subset_distance_dist(a, b, calculate_hellinger_distance, num_samples=200)
        np.random.seed(5)
        generic_null = calculate_subset_distance_dist(objects_a, objects_b, calculate_hellinger_distance,
                                                      num_samples=200)
        np.testing.assert_array_equal(native_null, generic_null)
