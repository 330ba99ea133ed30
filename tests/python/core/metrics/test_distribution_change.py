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


@pytest.mark.parametrize("metric", [anderson_darling, kolmogorov_smirnov])
@pytest.mark.parametrize("a, b", [([], [1.0, 2.0]), ([1.0, 2.0], pd.Series([], dtype=float)), ([], [])])
def test_an_empty_sample_gives_nan(metric, a, b):
    assert math.isnan(metric(a, b).value)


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
