"""The calculation and histogram handler registries and the default histogram handler (NumPy as reference)."""

import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core import calculation_handlers as handlers
from pellar_navlet.core.calculation_handlers import default_histogram_handler, scale_range


def numpy_shares(sample, edges):
    sample = np.asarray(sample, dtype=float)
    if sample.size == 0:
        return np.array([])
    return np.histogram(sample, bins=edges)[0] / sample.size


def test_categorical_samples_share_their_distinct_values_in_order_of_first_appearance():
    expected, actual = default_histogram_handler(["a", "b", "a", "c"], ["b", "d"], is_categorical=True)
    assert expected == [0.5, 0.25, 0.25, 0.0]
    assert actual == [0.0, 0.5, 0.0, 0.5]


def test_categorical_values_that_compare_equal_are_one_category():
    expected, actual = default_histogram_handler([1, 1.0, True], [2], is_categorical=True)
    assert expected == [1.0, 0.0]
    assert actual == [0.0, 1.0]


def test_quantile_buckets_match_numpy_percentiles():
    expected, actual = default_histogram_handler([1, 2, 3, 4], [5, 6, 7, 8], number_of_bins=4, bucket_type="quantiles")
    np.testing.assert_array_equal(expected, [0.5, 0.5, 0.0, 0.0])
    np.testing.assert_array_equal(actual, [0.0, 0.0, 0.5, 0.5])


@pytest.mark.parametrize("seed", [0, 1, 2])
@pytest.mark.parametrize("bins", [3, 10, 17])
def test_quantile_buckets_match_numpy_to_the_last_bit_on_random_samples(seed, bins):
    rng = np.random.default_rng(seed)
    first, second = rng.normal(size=501), rng.exponential(size=337)
    combined = np.concatenate([first, second])
    edges = np.percentile(combined, (np.arange(bins + 1) / bins) * 100)
    expected, actual = default_histogram_handler(first, second, number_of_bins=bins, bucket_type="quantiles")
    np.testing.assert_array_equal(expected, numpy_shares(first, edges))
    np.testing.assert_array_equal(actual, numpy_shares(second, edges))


def test_equal_values_fill_the_closed_last_bucket():
    expected, actual = default_histogram_handler([7, 7, 7], [7])
    np.testing.assert_array_equal(expected, [0.0] * 9 + [1.0])
    np.testing.assert_array_equal(actual, [0.0] * 9 + [1.0])


def test_equal_width_edges_end_at_the_maximum_so_every_value_is_counted():
    expected, actual = default_histogram_handler(np.arange(30), np.arange(10, 30))
    assert math.isclose(expected.sum(), 1.0)
    assert math.isclose(actual.sum(), 1.0)
    lo, hi = 0.0, 29.0
    positions = (np.arange(11) / 10) * 100
    edges = positions * ((hi - lo) / 100) + lo
    edges[0], edges[-1] = lo, hi
    np.testing.assert_array_equal(expected, numpy_shares(np.arange(30), edges))


@pytest.mark.parametrize(("size", "buckets"), [(723, 10), (724, 11), (1447, 11), (1448, 12), (2895, 12), (2896, 13)])
def test_default_bucket_count_follows_the_logarithm_of_both_samples(size, buckets):
    expected, actual = default_histogram_handler(np.arange(size - 1, dtype=float), [0.0])
    assert len(expected) == len(actual) == buckets


def test_one_empty_sample_gives_an_empty_sequence():
    expected, actual = default_histogram_handler([], [1, 2, 3])
    assert len(expected) == 0
    assert len(actual) == 10
    assert math.isclose(actual.sum(), 1.0)


@pytest.mark.parametrize("breakpoints", [None, [0.0, 1.0]])
def test_two_empty_samples_give_two_empty_sequences(breakpoints):
    expected, actual = default_histogram_handler([], [], breakpoints=breakpoints)
    assert len(expected) == len(actual) == 0


def test_given_breakpoints_are_used_unchanged_and_values_beyond_them_are_dropped():
    expected, actual = default_histogram_handler([5, 15, 25, 30], [0, 20], breakpoints=[0, 10, 20], number_of_bins=7)
    np.testing.assert_array_equal(expected, [0.25, 0.25])
    np.testing.assert_array_equal(actual, [0.5, 0.5])


def test_decreasing_breakpoints_are_refused():
    with pytest.raises(ValueError, match="monotonically"):
        default_histogram_handler([1], [2], breakpoints=[0, 2, 1])


def test_the_fixed_scale_runs_from_0_to_100_with_positions_computed_in_order():
    expected, _ = default_histogram_handler(np.linspace(0, 1, 5), [2.0], number_of_bins=10, bucket_type="fixed")
    np.testing.assert_array_equal(expected, [1.0] + [0.0] * 9)
    expected, _ = default_histogram_handler([55.0], [1.0], number_of_bins=20, bucket_type="fixed")
    assert expected[10] == 1.0  # position 11 is 55.00000000000001


def test_an_unknown_bucket_type_is_refused():
    with pytest.raises(ValueError, match="Unknown bucket type 'quantile'"):
        default_histogram_handler([1, 2], [3], bucket_type="quantile")


def test_samples_are_not_modified_and_further_named_arguments_are_ignored():
    first = np.array([3.0, 1.0, 2.0])
    default_histogram_handler(first, pd.Series([1.0]), number_of_bins=2, unused=True)
    np.testing.assert_array_equal(first, [3.0, 1.0, 2.0])


def test_scale_range_rescales_in_place():
    values = (np.arange(11) / 10) * 100
    result = scale_range(values, 0.0, 29.0)
    assert result is values
    assert values[0] == 0.0
    assert values[-1] == 28.999999999999996


class Base:
    pass


class Derived(Base):
    pass


def test_an_unregistered_type_gets_the_default_histogram_and_no_calculation():
    class Unknown:
        pass

    assert handlers.get_histogram_calculator(Unknown) is default_histogram_handler
    assert handlers.get_calculation_handler("ks_2samp", Unknown) is None
    assert handlers.get_calculation_handler("never registered", Unknown) is None


def test_registrations_are_found_for_exactly_their_type_and_the_later_one_wins():
    def first(*args, **kwargs):
        return "first"

    def second(*args, **kwargs):
        return "second"

    register = handlers.proxy_calculation_for_type("test_calculation", Base)
    assert register(first) is first
    assert handlers.get_calculation_handler("test_calculation", Base) is first
    assert handlers.get_calculation_handler("test_calculation", Derived) is None
    handlers.proxy_calculation_for_type("test_calculation", Base)(second)
    handlers.proxy_calculation_for_type("test_calculation", Derived)(second)
    assert handlers.get_calculation_handler("test_calculation", Base) is second
    assert handlers.get_calculation_handler("test_calculation", Derived) is second
    assert handlers.get_calculation_handler("other_calculation", Base) is None
    assert handlers.GENERIC_CALCULATION_HANDLERS["test_calculation"][Base] is second


def test_a_registered_histogram_handler_replaces_the_default_for_its_type():
    def histogram(expected, new, **kwargs):
        return [1.0], [1.0]

    handlers.register_histogram_handler(Derived, histogram)
    assert handlers.get_histogram_calculator(Derived) is histogram
    assert handlers.get_histogram_calculator(Base) is default_histogram_handler
    assert handlers.HISTOGRAM_CALCULATION_HANDLERS[Derived] is histogram
