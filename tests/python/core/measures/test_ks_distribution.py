"""The native Kolmogorov distributions against scipy.stats.kstwo and scipy.special.smirnov, region by region."""

import numpy as np
import pytest
from scipy import special, stats

from pellar_navlet._native.core.measures.drift_measures import kstwo_sf, smirnov_sf

# Where the methods change: n x^2 (Durbin | Pomeranz | twice Smirnov for small n, Pelz-Good |
# twice Smirnov | zero for large n), n x (the closed forms near both ends) and x = 1/2.
SQUARED_BOUNDARIES = (0.754693, 2.2, 4.0, 18.0, 370.0)
# Tail points, n x^2, whose p-values reach down to about 1e-300 for large n.
TAIL_SQUARES = (60.0, 330.0)
SIDES = (0.999, 1.0, 1.001)
# Large samples: both sides only (scipy's exact one-sided sum takes a second at a million values).
LARGE_SIDES = (0.999, 1.001)
DENSE_BLOCKS = [range(start, start + 25) for start in range(1, 201, 25)]
# Log-spaced beyond the dense part, with the sizes where a method's region ends.
LARGE_SIZES = sorted({*np.round(np.logspace(np.log10(230), 7, 16)).astype(int).tolist(), 100000, 100001, 1000000,
                      1000001})


def statistics(n, sides=SIDES):
    """Statistics on both sides of every boundary for n values, and in the far tail."""
    xs = {np.sqrt(squared * side / n) for squared in SQUARED_BOUNDARIES for side in sides}
    xs |= {t * side / n for t in (0.5, 1.0, n - 1.0) for side in (0.9999, 1.0, 1.0001)}
    xs |= {0.5 * side for side in (0.99, 1.0, 1.01)}
    xs |= {np.sqrt(squared / n) for squared in TAIL_SQUARES}
    # Pelz-Good and Durbin meet where n x^1.5 = 1.4 (n up to 100000).
    xs |= {(1.4 / n) ** (2 / 3) * side for side in sides}
    return sorted(x for x in xs if 0.0 < x < 1.05)


def assert_matches(n, xs, ours, reference):
    ours = np.array([ours(x) for x in xs])
    expected = reference(np.array(xs))
    # p-values below 1e-300 approach the doubles' subnormal range, where digits run out.
    np.testing.assert_allclose(ours, expected, rtol=1e-10, atol=1e-300, err_msg=f"n={n}, x={xs}")


class TestKstwoSurvivalFunction:
    @pytest.mark.parametrize("sizes", DENSE_BLOCKS, ids=lambda sizes: f"{sizes.start}-{sizes.stop - 1}")
    def test_every_small_sample_size(self, sizes):
        for n in sizes:
            xs = statistics(n) + np.linspace(0.0, 1.0, 41).tolist()
            assert_matches(n, xs, lambda x: kstwo_sf(x, n), lambda x: stats.kstwo.sf(x, n))

    @pytest.mark.parametrize("n", LARGE_SIZES)
    def test_large_sample_sizes(self, n):
        xs = statistics(n, LARGE_SIDES)
        assert_matches(n, xs, lambda x: kstwo_sf(x, n), lambda x: stats.kstwo.sf(x, n))

    def test_far_tail_reaches_1e_300_and_then_zero(self):
        n = 500000
        x = np.sqrt(345.0 / n)
        assert 1e-301 < stats.kstwo.sf(x, n) < 1e-295
        assert kstwo_sf(x, n) == pytest.approx(stats.kstwo.sf(x, n), rel=1e-10)
        assert kstwo_sf(np.sqrt(370.0 / n), n) == 0.0 == stats.kstwo.sf(np.sqrt(370.0 / n), n)

    @pytest.mark.parametrize("x, n", [(np.nan, 10), (0.2, 0), (0.2, -3)])
    def test_undefined_arguments_give_nan(self, x, n):
        assert np.isnan(kstwo_sf(x, n))
        with np.errstate(divide="ignore", invalid="ignore"):
            assert np.isnan(stats.kstwo.sf(x, n))


class TestSmirnovSurvivalFunction:
    @pytest.mark.parametrize("n", [1, 2, 7, 60, 141, 1000, 25000, 1000001, 3000000])
    def test_matches_scipy(self, n):
        xs = sorted({*np.sqrt(np.array([0.5, 2.0, 10.0, 100.0, 340.0]) / n), 0.3, 0.7, 1.0 - 0.5 / n} - {1.0})
        xs = [x for x in xs if 0.0 < x < 1.0]
        assert_matches(n, xs, lambda x: smirnov_sf(n, x), lambda x: special.smirnov(n, x))
