"""Categorical shares of the default histogram handler against counting with a Python dict
(categories in order of first appearance, Python's equality, every missing marker one
category "missing") for samples of every kind."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.calculation_handlers import default_histogram_handler


MISSING = object()


def is_missing(value):
    if value is None or value is pd.NA or value is pd.NaT:
        return True
    if isinstance(value, (float, np.floating)):
        return bool(np.isnan(value))
    return isinstance(value, (np.datetime64, np.timedelta64)) and bool(np.isnat(value))


def reference(expected, new):
    def counts(values):
        found = {}
        for value in values:
            key = MISSING if is_missing(value) else value
            found[key] = found.get(key, 0) + 1
        return found

    expected, new = list(expected), list(new)
    categories = list(counts(expected + new))
    first, second = counts(expected), counts(new)
    return ([first.get(c, 0) / len(expected) for c in categories] if expected else [],
            [second.get(c, 0) / len(new) for c in categories] if new else [])


rng = np.random.default_rng(8)
MONTHS = pd.date_range("2024-01-01", periods=6, freq="MS")
LATER = pd.DatetimeIndex(["2031-01-01"])
SAMPLES = {
    "int64 series": (pd.Series(rng.integers(0, 7, 500)), pd.Series(rng.integers(3, 11, 300))),
    "uint64 beyond int64": (pd.Series(np.array([2**64 - 1, 5, 2**63], dtype=np.uint64)),
                            pd.Series(np.array([5, 2**63], dtype=np.uint64))),
    "booleans beside integers": (pd.Series([True, False, True]), pd.Series([1, 0, 2])),
    "int8 arrays": (rng.integers(-3, 3, 50).astype(np.int8), rng.integers(-3, 3, 20).astype(np.int8)),
    "texts": (pd.Series(rng.choice(["a", "b", "é", "a|b"], 400).astype(object)),
              pd.Series(rng.choice(["b", "c"], 100).astype(object))),
    "texts with missing values": (pd.Series(["a", None, np.nan, "a"]), pd.Series([None, "b"])),
    "floats with missing values": (pd.Series([1.0, np.nan, 1.0, np.nan]), pd.Series([np.nan, 2.0])),
    "floats, missing cells apart": (pd.Series([float("nan"), 3.0, float("nan")], dtype=object), pd.Series([3, None])),
    "texts with NumPy's missing scalars": (
        pd.Series(["a", np.float32("nan"), np.datetime64("NaT"), "a", np.timedelta64("NaT")], dtype=object),
        pd.Series([pd.NaT, "b", np.float16("nan")], dtype=object)),
    "mixed objects with NumPy's missing scalars": (pd.Series([1, np.float32("nan"), "1"], dtype=object),
                                                    pd.Series([np.datetime64("NaT"), 1], dtype=object)),
    "nullable integers": (pd.Series([1, None, 1], dtype="Int64"), pd.Series([None, 2], dtype="Int64")),
    "text type with missing values": (pd.Series(["a", None], dtype="string"), pd.Series([None, None], dtype="string")),
    "categorical with unused categories": (pd.Series(pd.Categorical(["a", None, "a"], categories=["a", "b", "z"])),
                                           pd.Series(pd.Categorical([None, "b"], categories=["a", "b", "z"]))),
    "mixed objects": (pd.Series([1, "1", 1.0, True], dtype=object), pd.Series(["1", 2], dtype=object)),
    "texts beside integers": (pd.Series(["1", "2"]), pd.Series([1, 2])),
    "an empty sample": (pd.Series([], dtype="int64"), pd.Series([4, 4])),
    "plain lists": ([1, 2, 2], [2, 3]),
    "categories of dates, unused and missing": (
        pd.Series(pd.Categorical(rng.choice(MONTHS, 300).tolist() + [None], categories=MONTHS.append(LATER))),
        pd.Series(pd.Categorical([None, *rng.choice(MONTHS[2:], 200)], categories=MONTHS[::-1]))),
    "categories of zoned dates": (pd.Series(pd.Categorical(MONTHS.tz_localize("Europe/Paris")[[0, 1, 1, 2]])),
                                  pd.Series(pd.Categorical(MONTHS.tz_localize("UTC")[[2, 2, 3]]))),
    "categories of durations": (pd.Series(pd.Categorical(pd.to_timedelta([1, 2, 2, None], unit="h"))),
                                pd.Series(pd.to_timedelta([2, 3], unit="h"))),
    "dates of two units with missing values": (pd.Series(MONTHS[[0, 1, 1]].append(pd.DatetimeIndex([None]))),
                                               pd.Series(np.array(["2024-02-01", "NaT", "2031-01-01"], "M8[s]"))),
    "date arrays": (MONTHS.to_numpy()[[3, 3, 0]], MONTHS.to_numpy()[[0, 5]]),
    "dates beside durations and numbers": (pd.Series(pd.Categorical(MONTHS[:2])),
                                           pd.Series(pd.to_timedelta([0, 1], unit="D"))),
    "dates beside their nanoseconds": (pd.Series(MONTHS[:2]), pd.Series(MONTHS[:2].asi8)),
}


@pytest.mark.parametrize("name", SAMPLES)
def test_categorical_shares_follow_python_counting(name):
    expected, new = SAMPLES[name]
    got = default_histogram_handler(expected, new, is_categorical=True)
    want = reference(expected, new)
    assert [list(part) for part in got] == [list(part) for part in want]


def test_missing_cells_in_equal_shares_are_no_drift():
    # A fifth of the cells missing on both sides, the rest equal: no drift in either measure.
    from pellar_navlet.core.measures.drift_measures import jensen_shannon, psi
    values = [1.0, 2.0, 3.0, 4.0, np.nan] * 40
    base, comparison = pd.Series(values), pd.Series(values[::-1])
    assert psi(base, comparison, is_categorical=True).value == pytest.approx(0.0, abs=1e-12)
    assert jensen_shannon(base, comparison, is_categorical=True).value == pytest.approx(0.0, abs=1e-7)
    shares = default_histogram_handler(base, comparison, is_categorical=True)
    assert [len(part) for part in shares] == [5, 5] and sum(shares[0]) == pytest.approx(1.0)
