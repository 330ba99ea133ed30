"""The anomaly scores: worked values, scipy's z-score and median absolute deviation and NumPy's quantiles on
tables with missing values, constants, one value and ties; the family's registry and exact-type handlers."""

import math

import numpy as np
import pandas as pd
import pytest
from scipy import stats

from pellar_navlet.core.metrics.anomaly import (
    ANOMALY_METRICS_REGISTRY,
    anomaly_metric,
    get_proxy_metric_handler,
    iqr,
    mad,
    proxy_anomaly_metric,
    reset_metric_registry,
    zscore,
)
from pellar_navlet.core.metrics.anomaly import metrics as anomaly_module

from median_spread import median_band, quartile_band

NAN = float("nan")
INF = float("inf")

TABLES = [
    [1, 2, 3, 4, 5],
    [1, 2, NAN],
    [5, 5, 5],
    [7.0],
    [1, 2, 3, 4, 100],
    [1, 1, 1, 5],
    [1, 2, 3, 4, 5, 6, 7, 8, 9, 100],
    [3, 3, 1, 1, 2, 2, 9, NAN, 9],
    [NAN, NAN],
    [-1e300, 1e300, 0.0, 2.5, 2.5],
    list(np.random.default_rng(4).normal(size=1001)),
    list(np.random.default_rng(5).integers(0, 4, size=400).astype(float)),
    # Mostly zeros beside amounts (the amounts read as a column of their own), with a gap, and
    # counts whose other values are mostly one value too.
    list(np.where(np.random.default_rng(6).random(300) < 0.7, 0.0, np.random.default_rng(7).gamma(2.0, 5.0, 300))),
    list(np.where(np.random.default_rng(6).random(300) < 0.7, 0.0, np.random.default_rng(7).gamma(2.0, 5.0, 300)))
    + [NAN],
    list(np.random.default_rng(8).poisson(0.4, size=500).astype(float)),
]


def reference_zscore(values):
    with np.errstate(all="ignore"):
        scores = np.abs(stats.zscore(np.asarray(values, dtype=float), ddof=1, nan_policy="omit"))
    return np.nan_to_num(scores, nan=0.0, posinf=INF)


def spreads_beyond(x, low, high, spread):
    with np.errstate(all="ignore"):
        return np.clip((low - x) / spread, 0, None) + np.clip((x - high) / spread, 0, None)


def reference_mad(values):
    x = np.asarray(values, dtype=float)
    band = median_band(x[~np.isnan(x)]) if not np.isnan(x).all() else (NAN, NAN, NAN)
    scores = spreads_beyond(x, *band)
    return np.where(np.isnan(scores), 0.0, scores)


def reference_iqr(values):
    x = np.asarray(values, dtype=float)
    return spreads_beyond(x, *(quartile_band(x) if not np.isnan(x).any() else (NAN, NAN, NAN)))


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("values", TABLES, ids=range(len(TABLES)))
@pytest.mark.parametrize(
    "score, reference", [(zscore, reference_zscore), (mad, reference_mad), (iqr, reference_iqr)], ids=["z", "mad", "iqr"]
)
def test_the_scores_agree_with_scipy_and_numpy(score, reference, values):
    series = pd.Series(values, index=[f"r{i}" for i in range(len(values))])
    got = score(series)
    assert isinstance(got, pd.Series) and got.dtype == np.float64
    assert list(got.index) == list(series.index)
    np.testing.assert_allclose(got.to_numpy(), reference(values), rtol=1e-12, atol=1e-12, equal_nan=True)


@pytest.mark.parametrize(
    "score, values, expected",
    [
        (zscore, [1, 2, 3, 4, 5], [1.264911, 0.632456, 0, 0.632456, 1.264911]),
        (zscore, [1, 2, NAN], [0.707107, 0.707107, 0]),
        (zscore, [5, 5, 5], [0, 0, 0]),
        (zscore, [3], [0]),
        (mad, [1, 2, 3, 4, 100], [2, 1, 0, 1, 97]),
        # Three of four values are the median: the distance of the one other value from it, 4, is
        # the spread, for a median deviation of 0 (every other value infinitely far).
        (mad, [1, 1, 1, 5], [0, 0, 0, 1]),
        # Two near values and a far one beside a repeated 1: their median distance from it, 1.
        (mad, [1] * 97 + [2, 2, 50], [0] * 97 + [1, 1, 49]),
        (mad, [2, 2, 2], [0, 0, 0]),
        (iqr, [1, 2, 3, 4, 5, 6, 7, 8, 9, 100], [0.5, 0.277778, 0.055556, 0, 0, 0, 0, 0.055556, 0.277778, 20.5]),
        (iqr, [1, 2, NAN], [NAN, NAN, NAN]),
        # Three of five values are both quartiles: the others' median distance from them, 1, on
        # each side makes the range [1, 3] and the width 2, and the values inside it score 0 (not 0 / 0).
        (iqr, [2, 2, 2, 1, 3], [0, 0, 0, 0, 0]),
        (iqr, [1] * 97 + [2, 2, 50], [0] * 97 + [0, 0, 24]),
        (iqr, [5, 5, 5], [NAN, NAN, NAN]),
    ],
)
def test_the_worked_values(score, values, expected):
    np.testing.assert_allclose(score(pd.Series(values)).to_numpy(), expected, atol=1e-6, equal_nan=True)


@pytest.mark.parametrize("score, label", [(zscore, "zscore"), (mad, "MAD"), (iqr, "IQR")])
@pytest.mark.parametrize("data", [[1, 2, 3], np.array([1.0, 2.0]), pd.DataFrame({"a": [1, 2]})])
def test_other_types_fail_with_the_scores_message(score, label, data):
    with pytest.raises(TypeError) as error:
        score(data)
    assert str(error.value) == f"Unable to handle {label} calculation for type {type(data)}"


def test_a_handler_for_exactly_the_type_serves_the_score_with_the_named_arguments():
    class Column(pd.Series):
        pass

    seen = []
    proxy_anomaly_metric("zscore", list)(lambda data, **kw: seen.append((data, kw)) or "from handler")
    assert zscore([1], threshold=3) == "from handler"
    assert seen == [([1], {"threshold": 3})]
    proxy_anomaly_metric("mad", pd.Series)(lambda data, **kw: "series handler")
    assert mad(pd.Series([1.0])) == "series handler"
    assert mad(Column([1.0, 2.0, 3.0])).tolist() == [1.0, 0.0, 1.0]  # no handler for the subtype
    assert get_proxy_metric_handler("iqr", list) is None
    assert get_proxy_metric_handler("never", pd.Series) is None


def test_the_registry_keeps_the_three_scores_through_a_reset():
    assert ANOMALY_METRICS_REGISTRY == [zscore, mad, iqr]
    assert anomaly_module.__final_metric_counts == {"ANOMALY_METRICS": 3}

    def spread(data):
        return data

    assert anomaly_metric(spread) is spread
    anomaly_metric(spread)
    assert ANOMALY_METRICS_REGISTRY == [zscore, mad, iqr, spread]
    reset_metric_registry()
    assert ANOMALY_METRICS_REGISTRY == [zscore, mad, iqr]


def test_a_large_column_is_scored_in_place_of_its_values():
    values = np.random.default_rng(1).normal(size=200_000)
    values[::97] = NAN
    got = zscore(pd.Series(values)).to_numpy()
    assert not math.isnan(got.sum())
    np.testing.assert_allclose(got, reference_zscore(values), rtol=1e-10)
