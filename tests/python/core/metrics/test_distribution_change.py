"""The distribution-change metrics against scipy's ks_2samp and anderson_ksamp."""

import math
import warnings

import numpy as np
import pandas as pd
import pytest
from scipy.stats import anderson_ksamp, ks_2samp

from pellar_navlet.core.metrics.distribution_change import (
    DISTRIBUTION_CHANGE_METRICS_REGISTRY,
    anderson_darling,
    kolmogorov_smirnov,
    proxy_distribution_change_metric,
)

RNG = np.random.default_rng(11)
CASES = {
    "normal": (RNG.normal(size=300), RNG.normal(0.2, size=250)),
    "ties": (RNG.integers(0, 4, 200).astype(float), RNG.integers(0, 5, 180).astype(float)),
    "one-value-each": ([1.0], [2.0, 3.0, 4.0]),
    "separated": (RNG.normal(size=500), RNG.normal(100, size=500)),
    "same-values-reordered": ([1.0, 2.0, 3.0, 4.0], [4.0, 3.0, 2.0, 1.0]),
    "extreme-magnitudes": (np.array([1e-300, 2e-300, 1e300]), np.array([-1e300, 5e-324, 3e300, 7.0])),
    "large": (RNG.normal(size=20_000), RNG.normal(size=15_000)),
    "nan-passed-on": (np.array([1.0, np.nan, 3.0, 4.0]), np.array([2.0, 3.0, 5.0])),
}


def reference_anderson(a, b):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", UserWarning)
        return anderson_ksamp([a, b], variant="midrank").pvalue


@pytest.mark.parametrize("name", list(CASES))
def test_values_agree_with_scipy(name):
    a, b = CASES[name]
    assert anderson_darling(pd.Series(a), pd.Series(b)).value == pytest.approx(reference_anderson(a, b), rel=1e-12)
    assert kolmogorov_smirnov(dataset=a, comparison_dataset=b).value == pytest.approx(ks_2samp(a, b).pvalue,
                                                                                      rel=1e-12, nan_ok=True)


def test_the_worked_values():
    assert anderson_darling([1.0, 2.0, 3.0], [3.0, 2.0, 1.0, 1.0]).value == 0.25
    assert anderson_darling(CASES["separated"][0], CASES["separated"][1]).value == 0.001
    assert kolmogorov_smirnov([1, 2, 3], [3, 2, 1]).value == 1.0


@pytest.mark.parametrize("a, b", [([5.0, 5.0], [5.0]), ([7], [7, 7, 7])])
def test_anderson_darling_on_a_single_distinct_value_is_one(a, b):
    assert anderson_darling(a, b).value == 1.0


EMPTY_SAMPLES = [([], [1.0, 2.0]), ([1.0, 2.0], pd.Series([], dtype=float)), ([], [])]


@pytest.mark.parametrize("a, b", EMPTY_SAMPLES)
def test_an_empty_sample_gives_no_change_for_anderson_darling_and_nan_for_kolmogorov_smirnov(a, b):
    # Anderson-Darling cannot be computed without an observation on each side, which it
    # answers as it answers a single distinct value: 1.0.
    assert anderson_darling(a, b).value == 1.0
    assert math.isnan(kolmogorov_smirnov(a, b).value)


def test_only_the_two_samples_are_accepted_without_a_handler():
    with pytest.raises(TypeError):
        kolmogorov_smirnov([1.0], [2.0], is_categorical=False)


def test_a_handler_for_the_exact_type_of_the_first_sample_replaces_the_test():
    class Column(pd.Series):
        pass

    class DerivedColumn(Column):
        pass

    proxy_distribution_change_metric("kolmogorov_smirnov", Column)(lambda *args, **kwargs: 0.5)
    assert kolmogorov_smirnov(Column([1.0]), [2.0], option=1).value == 0.5
    assert kolmogorov_smirnov(DerivedColumn([1.0, 2.0]), [1.0, 2.0]).value == 1.0
    assert [entry.__name__ for entry in DISTRIBUTION_CHANGE_METRICS_REGISTRY] == ["anderson_darling",
                                                                                 "kolmogorov_smirnov"]


AD_RNG = np.random.default_rng(2027)
ANDERSON_CASES = {
    "ties-within-and-across": ([1.0, 1.0, 2.0, 2.0, 2.0, 3.0], [2.0, 3.0, 3.0, 3.0, 4.0]),
    "integers": (AD_RNG.integers(0, 12, 400), AD_RNG.integers(1, 12, 350)),
    "int32-and-float32": (AD_RNG.integers(-5, 5, 90).astype(np.int32), AD_RNG.normal(size=70).astype(np.float32)),
    "booleans": (AD_RNG.random(60) < 0.3, AD_RNG.random(80) < 0.6),
    "equal-samples": (np.arange(50.0), np.arange(50.0)),
    "shifted": (AD_RNG.normal(size=800), AD_RNG.normal(0.15, size=600)),
    "four-observations": ([1.0, 2.0], [2.0, 3.0]),
    "one-against-three": ([4.0], [1.0, 2.0, 3.0]),
    "capped-at-0.001": (AD_RNG.normal(size=3000), AD_RNG.normal(3.0, size=2000)),
    "signed-zeros-and-infinities": ([-0.0, 0.0, -np.inf, 1.0, np.inf], [0.0, 2.0, -np.inf, -1.0]),
    "many-rows-with-ties": (AD_RNG.integers(0, 300, 200_000).astype(float), AD_RNG.integers(0, 301, 150_000)),
    "many-rows": (AD_RNG.normal(size=180_000), AD_RNG.normal(0.01, size=260_000)),
    "large-integers-below-2**53": (np.array([2**53 - 1, 5, 2**52]), np.array([-(2**53) + 1, 7, 2**53 - 2])),
}


@pytest.mark.parametrize("name", list(ANDERSON_CASES))
def test_anderson_darling_matches_scipy_on_numbers(name):
    a, b = ANDERSON_CASES[name]
    assert anderson_darling(pd.Series(a), pd.Series(b)).value == pytest.approx(reference_anderson(a, b), rel=1e-9)
    assert anderson_darling(b, a).value == pytest.approx(reference_anderson(b, a), rel=1e-9)


# Samples NumPy orders in its own way (or not as numbers) keep SciPy's answer exactly.
FALLBACK_CASES = {
    "nan-inside": (np.array([1.0, np.nan, 3.0, 4.0, 7.0]), np.array([2.0, 3.0, 5.0, np.nan, 8.0])),
    "nan-in-a-nullable-column": (pd.Series([1, None, 3, 9, 4], dtype="Int64"), pd.Series([2, 3, 5], dtype="Int64")),
    "dates": (pd.Series(pd.to_datetime(["2020-01-01", "2021-01-01", "2022-01-01", "2023-05-01"])),
              pd.Series(pd.to_datetime(["2020-06-01", "2023-01-01", "2024-01-01"]))),
    "texts": (np.array(["a", "b", "c", "d"]), np.array(["b", "c", "e"])),
    "integers-beyond-2**53": (np.array([2**53 + 1, 2**53, 3]), np.array([2**53 + 1, 2**53 + 3, 1, 2])),
}


@pytest.mark.parametrize("name", list(FALLBACK_CASES))
def test_anderson_darling_keeps_scipy_where_the_values_are_not_plain_numbers(name):
    a, b = FALLBACK_CASES[name]
    expected = reference_anderson(np.asarray(a), np.asarray(b))
    assert anderson_darling(a, b).value == pytest.approx(expected, rel=1e-12, nan_ok=True)


def test_anderson_darling_where_scipy_cannot_answer():
    # SciPy refuses a single distinct value with a ValueError and two observations with an
    # IndexError; three observations give it NaN, as the variance is undefined below four.
    with pytest.raises(ValueError):
        anderson_ksamp([[3.0, 3.0], [3.0]], variant="midrank")
    assert anderson_darling(pd.Series([3.0] * 200_000), pd.Series([3] * 5)).value == 1.0
    assert anderson_darling([-0.0, 0.0], [0.0]).value == 1.0
    with pytest.raises(IndexError):
        anderson_ksamp([[1.0], [2.0]], variant="midrank")
    assert math.isnan(anderson_darling([1.0], [2.0]).value)
    with np.errstate(invalid="ignore"):
        assert math.isnan(reference_anderson([1.0, 1.0], [2.0]))
    assert math.isnan(anderson_darling([1.0, 1.0], [2.0]).value)


def test_anderson_darling_leaves_its_samples_as_they_are():
    a = pd.Series([3.0, -1.0, 2.0, 2.0], index=[7, 3, 5, 1])
    b = np.array([5, 1, 4, 0, 2])
    kept_a, kept_b = a.copy(), b.copy()
    value = anderson_darling(a, b).value
    pd.testing.assert_series_equal(a, kept_a)
    np.testing.assert_array_equal(b, kept_b)
    assert value == pytest.approx(reference_anderson(kept_a.to_numpy(), kept_b), rel=1e-9)


KS_RNG = np.random.default_rng(404)
LARGE_KS_CASES = {
    "shifted": (KS_RNG.normal(size=60_000), KS_RNG.normal(0.02, size=45_000)),
    "integers-with-ties": (KS_RNG.integers(0, 40, 200_000), KS_RNG.integers(0, 41, 120_000)),
    "one-large-one-small": (KS_RNG.normal(size=10_001), KS_RNG.normal(size=3)),
    "infinities": (np.append(KS_RNG.normal(size=20_000), [np.inf, -np.inf]), KS_RNG.normal(size=20_000)),
    "nan-inside": (np.append(KS_RNG.normal(size=20_000), np.nan), KS_RNG.normal(size=20_000)),
    "one-value": (np.full(30_000, 2.5), np.full(20_000, 2.5)),
}


@pytest.mark.parametrize("name", list(LARGE_KS_CASES))
def test_kolmogorov_smirnov_on_large_samples_matches_scipy(name):
    a, b = LARGE_KS_CASES[name]
    assert kolmogorov_smirnov(pd.Series(a), pd.Series(b)).value == pytest.approx(ks_2samp(a, b).pvalue, rel=1e-12,
                                                                                nan_ok=True)


def test_large_samples_the_buckets_cannot_serve_take_scipys_own_value():
    # Infinite values leave the bucket counts no finite range: the answer is scipy's, to the bit.
    rng = np.random.default_rng(0)
    a, b = rng.normal(0.0, 1.0, 12_000), rng.normal(0.05, 1.0, 11_000)
    a[:5], b[:3] = np.inf, -np.inf
    assert kolmogorov_smirnov(a, b).value == ks_2samp(a, b).pvalue


# Texts: the tests rank them as Python orders them (by code points: "\uffff" before "😀", which
# UTF-16 would order the other way), natively, and answer SciPy's values on the same texts.
WORDS = np.array(["b", "a", "ab", "é", "Z", "\uffff", "😀", "a\x00", ""], dtype=object)
TEXT_CASES = {
    "few": (WORDS[RNG.integers(0, 9, 40)], WORDS[RNG.integers(0, 9, 30)]),
    "large-same": (WORDS[RNG.integers(0, 9, 20_000)], WORDS[RNG.integers(0, 9, 15_000)]),
    "large-shifted": (WORDS[RNG.integers(0, 9, 20_000)], WORDS[RNG.integers(0, 7, 15_000)]),
    "many-distinct": (np.array([f"t{k}" for k in RNG.integers(0, 5000, 30_000)], dtype=object),
                      np.array([f"t{k}" for k in RNG.integers(100, 5000, 12_000)], dtype=object)),
}


@pytest.mark.parametrize("kind", ["object", "category"])
@pytest.mark.parametrize("name", list(TEXT_CASES))
def test_texts_are_tested_natively_in_their_order_with_scipys_values(name, kind, monkeypatch):
    a, b = (pd.Series(values, dtype=kind) for values in TEXT_CASES[name])
    expected = (reference_anderson(np.asarray(a), np.asarray(b)), ks_2samp(np.asarray(a), np.asarray(b)).pvalue)

    def refused(*args, **kwargs):
        raise AssertionError("SciPy is not called")

    monkeypatch.setattr("scipy.stats.anderson_ksamp", refused)
    if len(a) > 10_000:
        monkeypatch.setattr("scipy.stats.ks_2samp", refused)
    assert anderson_darling(a, b).value == pytest.approx(expected[0], rel=1e-12)
    assert kolmogorov_smirnov(a, b).value == pytest.approx(expected[1], rel=1e-12, abs=1e-300)


def test_texts_beside_a_missing_value_fail_as_scipy_fails():
    a = pd.Series(["a", None, "b"] * 5000, dtype=object)
    b = pd.Series(["b", "c"] * 6000, dtype=object)
    with pytest.raises(TypeError):
        anderson_darling(a, b)
    with pytest.raises(TypeError):
        kolmogorov_smirnov(a, b)
