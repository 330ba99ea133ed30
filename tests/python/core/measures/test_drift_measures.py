"""The drift and concept-drift measures against their worked values and against scipy."""

import math

import numpy as np
import pytest
from scipy import stats
from scipy.spatial.distance import jensenshannon

from pellar_navlet.core import calculation_handlers as handlers
from pellar_navlet.core import measures

RNG = np.random.default_rng(17)


def psi_reference(expected, actual):
    e = np.where(np.asarray(expected, float) == 0, 0.0001, expected)
    a = np.where(np.asarray(actual, float) == 0, 0.0001, actual)
    return float(np.sum((e - a) * np.log(e / a)))


class TestPsi:
    @pytest.mark.parametrize(
        "expected, actual, value",
        [
            ([0.5, 0.5], [1.0, 0.0], 4.604318),
            ([0.25, 0.75], [0.25, 0.75], 0.0),
            ([0.0, 1.0], [0.0, 1.0], 0.0),
            ([0.2, 0.3, 0.5], [0.3, 0.3, 0.4, 0.9], psi_reference([0.2, 0.3, 0.5], [0.3, 0.3, 0.4])),
        ],
        ids=["worked", "equal", "both-empty-bucket", "longer-new"],
    )
    def test_share_lists_give_the_index(self, expected, actual, value):
        # Share lists are binned again by the default handler unless given to the body.
        assert measures.psi.__wrapped__.__wrapped__(expected, actual) == pytest.approx(value, abs=1e-6)

    @pytest.mark.parametrize("e, a", [(0.5, 0.0), (0.0, 0.5), (0.0, 0.0), (0.3, 0.7)])
    def test_sub_psi_replaces_zero_shares(self, e, a):
        assert measures.sub_psi(e, a) == pytest.approx(psi_reference([e], [a]))

    def test_an_empty_share_list_gives_no_value(self):
        body = measures.psi.__wrapped__.__wrapped__
        assert body([], [0.5, 0.5]) is None
        assert body([0.5, 0.5], []) is None

    def test_a_shorter_new_list_raises_index_error(self):
        with pytest.raises(IndexError):
            measures.psi.__wrapped__.__wrapped__([0.5, 0.5], [1.0])

    @pytest.mark.parametrize("size", [50, 5000])
    def test_raw_samples_match_numpy_binning_and_the_formula(self, size):
        a, b = RNG.normal(size=size), RNG.normal(0.2, 1.3, size=size + 7)
        combined = np.concatenate([a, b])
        bins = max(10, round(1 + 3.322 * math.log10(combined.size)))
        edges = np.linspace(combined.min(), combined.max(), bins + 1)
        e = np.histogram(a, edges)[0] / a.size
        n = np.histogram(b, edges)[0] / b.size
        assert measures.psi(a, b).value == pytest.approx(psi_reference(e, n), rel=1e-12)
        assert measures.jensen_shannon(a, b).value == pytest.approx(jensenshannon(e, n), rel=1e-12)

    def test_categorical_samples_use_category_shares(self):
        value = measures.psi(["a", "b", "a"], ["b", "c"], is_categorical=True).value
        assert value == pytest.approx(psi_reference([2 / 3, 1 / 3, 0], [0, 0.5, 0.5]))


class TestDistances:
    @pytest.mark.parametrize(
        "p, q",
        [
            ([1, 0], [0, 1]),
            ([2, 2], [1, 1]),
            ([0.1, 0.2, 0.7], [0.3, 0.3, 0.4]),
            ([1e-300, 1.0], [1.0, 1e-300]),
            ([1e300, 1e300], [1.0, 3.0]),
            ([0.5, np.nan], [0.5, 0.5]),
            ([], []),
        ],
        ids=["disjoint", "scaled", "ordinary", "tiny", "huge", "nan", "empty"],
    )
    def test_jensen_shannon_distance_matches_scipy(self, p, q):
        value = measures.jensen_shannon_distance(p, q).value
        np.testing.assert_allclose(value, jensenshannon(p, q), rtol=1e-12)

    def test_jensen_shannon_worked_values(self):
        assert measures.jensen_shannon_distance([1, 0], [0, 1]).value == pytest.approx(0.832555, abs=1e-6)
        assert measures.jensen_shannon_distance([2, 2], [1, 1]).value == 0.0

    @pytest.mark.parametrize(
        "p, q",
        [
            ([1.0, 0.0], [0.5, 0.5]),
            ([0.5, 0.5], [1.0, 0.0]),
            ([0.1, 0.2, 0.7], [0.3, 0.3, 0.4]),
            ([3, 1], [1, 3]),
            ([1e-300, 1.0], [1.0, 1e-300]),
            ([0.5, np.nan], [0.5, 0.5]),
        ],
        ids=["worked", "infinite", "ordinary", "counts", "extreme", "nan"],
    )
    def test_kl_divergence_matches_scipy_entropy(self, p, q):
        np.testing.assert_allclose(measures.kl_divergence(p, q).value, stats.entropy(p, q), rtol=1e-12)

    def test_kl_divergence_worked_values(self):
        assert measures.kl_divergence([1.0, 0.0], [0.5, 0.5]).value == pytest.approx(math.log(2))
        assert measures.kl_divergence([0.5, 0.5], [1.0, 0.0]).value == math.inf

    @pytest.mark.parametrize("measure", [measures.jensen_shannon_distance, measures.kl_divergence])
    def test_unequal_lengths_raise(self, measure):
        with pytest.raises(ValueError, match="same length"):
            measure([0.5, 0.5], [1.0])


class TestEarthMoverDistance:
    @pytest.mark.parametrize(
        "u, v",
        [
            ([0.2, 0.8], [0.5, 0.5]),
            ([0.8, 0.2], [0.5, 0.5]),
            ([0.1, 0.2, 0.7], [0.7, 0.2, 0.1]),
            ([1.0], [0.0, 0.0, 1.0]),
            ([3, 0, 1, 0], [1, 1, 1, 1]),
            ([1e-300, 1e300], [1e300, 1e-300]),
        ],
        ids=["worked", "worked-reversed", "reversed-relation", "unequal-lengths", "counts", "extreme"],
    )
    def test_positions_carry_the_weights_as_in_scipy(self, u, v):
        reference = stats.wasserstein_distance(np.arange(len(u)), np.arange(len(v)), u, v)
        assert measures.earth_mover_distance(u, v).value == pytest.approx(reference, rel=1e-12, abs=1e-15)

    def test_a_reversed_relation_is_concept_drift(self):
        assert measures.earth_mover_distance([0.9, 0.1], [0.1, 0.9]).value == pytest.approx(0.8)

    @pytest.mark.parametrize("u, v", [([0.0, 0.0], [0.5, 0.5]), ([], [1.0]), ([0.5, np.nan], [0.5, 0.5])])
    def test_a_side_without_weight_or_a_nan_gives_nan(self, u, v):
        assert math.isnan(measures.earth_mover_distance(u, v).value)

    def test_a_negative_weight_raises(self):
        with pytest.raises(ValueError, match="non-negative"):
            measures.earth_mover_distance([-0.5, 1.5], [0.5, 0.5])


class TestKolmogorovSmirnov:
    @pytest.mark.parametrize(
        "a, b",
        [
            ([1.0, 2.0, 3.0], [1.0, 2.0, 3.0]),
            ([1.0, 1.0, 2.0, 2.0], [2.0, 2.0, 3.0]),
            ([5.0] * 10, [5.0] * 4),
            (RNG.normal(size=300), RNG.normal(0.1, size=200)),
            (RNG.normal(size=20_000), RNG.normal(0.01, size=15_000)),
            (RNG.integers(0, 5, size=30_000).astype(float), RNG.integers(0, 5, size=12_000).astype(float)),
            (RNG.normal(size=20_000) * 1e300, RNG.normal(size=11_000) * 1e300),
            (RNG.normal(size=50_000), RNG.normal(0.5, size=10)),
            (RNG.normal(size=10_000), RNG.normal(0.05, size=7_001)),
            (RNG.integers(0, 40, size=9_000).astype(float), RNG.integers(1, 40, size=9_000).astype(float)),
            (RNG.normal(size=3_000), RNG.normal(1.0, size=2_000)),
        ],
        ids=["identical", "ties", "constant", "small", "large", "large-ties", "huge-values", "unbalanced",
             "exact-at-its-limit", "exact-equal-sizes-ties", "exact-far-tail"],
    )
    def test_p_values_equal_scipy_auto(self, a, b):
        expected = stats.ks_2samp(a, b, method="auto").pvalue
        assert measures.kolmogorov_smirnov(a, b).value == pytest.approx(expected, rel=1e-12, abs=1e-300)

    @pytest.mark.parametrize("size", [5, 20_000])
    def test_missing_values_are_left_out_of_each_side(self, size):
        a = RNG.normal(size=size)
        a[2] = np.nan
        b = RNG.normal(0.05, size=size)
        b[[0, 3]] = np.nan
        expected = stats.ks_2samp(a[~np.isnan(a)], b[~np.isnan(b)], method="auto").pvalue
        assert measures.kolmogorov_smirnov(a, b).value == pytest.approx(expected, rel=1e-12, abs=1e-300)
        assert math.isnan(measures.kolmogorov_smirnov(a, np.full(size, np.nan)).value)

    def test_a_registered_ks_handler_decides_for_its_exact_type(self):
        class Frame(list):
            pass

        class DerivedFrame(Frame):
            pass

        saved = {name: dict(per_type) for name, per_type in handlers.GENERIC_CALCULATION_HANDLERS.items()}
        try:
            handlers.proxy_calculation_for_type("ks_2samp", Frame)(lambda a, b: (0.5, 0.123))
            assert measures.kolmogorov_smirnov(Frame([1.0, 2.0]), np.array([1.0, 2.0])).value == 0.123
            assert measures.kolmogorov_smirnov(DerivedFrame([1.0, 2.0]), [1.0, 2.0]).value == 1.0
        finally:
            handlers.GENERIC_CALCULATION_HANDLERS.clear()
            handlers.GENERIC_CALCULATION_HANDLERS.update(saved)


class TestHistogram:
    def test_created_expected_new_histogram_worked_values(self):
        expected, actual = measures.created_expected_new_histogram(["a", "b", "a"], ["b", "c"], is_categorical=True)
        assert expected == pytest.approx([2 / 3, 1 / 3, 0])
        assert actual == pytest.approx([0, 0.5, 0.5])
        expected, actual = measures.created_expected_new_histogram([1, 2, 3, 4], [3, 4, 5, 6], number_of_bins=2)
        np.testing.assert_allclose(expected, [0.75, 0.25])
        np.testing.assert_allclose(actual, [0.25, 0.75])
        expected, actual = measures.created_expected_new_histogram([1.0, 2.0], [])
        assert len(actual) == 0 and list(expected) == [0.5] + [0.0] * 8 + [0.5]

    def test_scale_range_rescales_in_place(self):
        values = np.array([0.0, 50.0, 100.0])
        assert measures.scale_range(values, 2, 4) is values
        np.testing.assert_array_equal(values, [2.0, 3.0, 4.0])
