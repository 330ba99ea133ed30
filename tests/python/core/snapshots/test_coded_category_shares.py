"""The drift shares of a categorical feature are counted from the dataset table's codes,
whatever the column's storage: they must equal what the measures count from the feature's
own values (categories in order of first appearance, Python's equality, every missing cell
one category), for NumPy, nullable, category and text columns with and without missing
cells, and for a base and a comparison column held in different storages."""

import logging

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.measures import DRIFT_MEASURES
from pellar_navlet.core.snapshots.snapshot_scans import drift_metrics_scan as drift_module

ROWS = 20_000
WORDS = np.array(["north", "south", "east", "west", "é|x", "nan", "-0.0"], dtype=object)


class DriftSnapshot:
    def __init__(self, dataset, comparison_dataset):
        self.dataset = dataset
        self.comparison_dataset = comparison_dataset
        self.significant_features = []


def codes(seed, shift):
    rng = np.random.default_rng(seed)
    values = rng.integers(0, 5 + shift, ROWS)
    return values, rng.random(ROWS) < 0.2


def with_gaps(values, gaps, dtype):
    return pd.array(np.where(gaps, None, values).tolist(), dtype=dtype)


# Each storage makes a column from integer codes and a mask of cells to leave missing.
STORAGES = {
    "int64": lambda k, gaps: k,
    "uint8": lambda k, gaps: k.astype(np.uint8),
    "bool": lambda k, gaps: k % 2 == 0,
    "float with NaN": lambda k, gaps: np.where(gaps, np.nan, k.astype(float)),
    "Int64": lambda k, gaps: with_gaps(k, gaps, "Int64"),
    "Float64": lambda k, gaps: with_gaps(k * 0.5, gaps, "Float64"),
    "boolean": lambda k, gaps: with_gaps(k % 2 == 0, gaps, "boolean"),
    "texts with None": lambda k, gaps: np.where(gaps, None, WORDS[k]),
    "texts with NaN": lambda k, gaps: np.where(gaps, np.nan, WORDS[k]).astype(object),
    "texts with empty cells": lambda k, gaps: np.where(gaps, "", WORDS[k]).astype(object),
    "string": lambda k, gaps: with_gaps(WORDS[k], gaps, "string"),
    "category of texts": lambda k, gaps: pd.Categorical(np.where(gaps, None, WORDS[k]),
                                                        categories=[*WORDS, "unused"]),
    "category of integers": lambda k, gaps: pd.Categorical(np.where(gaps, np.nan, k)),
    "integer objects": lambda k, gaps: pd.Series(k.tolist(), dtype=object),
    "integer objects beyond 2^53": lambda k, gaps: pd.Series([2**60 + int(v) for v in k], dtype=object),
    "floats with signed zeros": lambda k, gaps: np.where(k == 0, np.where(gaps, -0.0, 0.0), k.astype(float)),
}

# Base and comparison storage of one feature; numbers compare as numbers across storages.
PAIRS = [(name, name) for name in STORAGES] + [
    ("int64", "Int64"),
    ("Int64", "float with NaN"),
    ("Float64", "Int64"),
    ("bool", "boolean"),
    ("category of integers", "Int64"),
    ("texts with None", "string"),
    ("category of texts", "texts with NaN"),
    ("string", "category of texts"),
    ("texts with None", "Int64"),
]


def dataset(storage, seed, shift, name):
    k, gaps = codes(seed, shift)
    rng = np.random.default_rng(seed + 50)
    frame = pd.DataFrame({"feature": STORAGES[storage](k, gaps), "x": rng.normal(0, 1, ROWS),
                          "y": rng.integers(0, 2, ROWS)})
    # Named categorical: five numbers with a fraction (the Float64 storage) are numbers by the
    # kind rule, and the shares of every storage are what is compared here.
    return SimpleDatasetBuilder.dataset(features=frame, label="y", name=name, cat_col=["feature"])


@pytest.fixture(scope="module")
def binned():
    return [m for m in DRIFT_MEASURES if m.__name__ in ("psi", "jensen_shannon")]


@pytest.mark.parametrize("base_storage, comparison_storage", PAIRS, ids=[f"{a} | {b}" for a, b in PAIRS])
def test_coded_shares_equal_the_measures_on_the_values(base_storage, comparison_storage, binned):
    base = dataset(base_storage, 1, 0, "reference")
    comparison = dataset(comparison_storage, 2, 2, "current")
    assert "feature" in base.categorical_features
    snapshot = DriftSnapshot(base, comparison)
    computed = drift_module.calculate_drift_measures(snapshot=snapshot, features=["feature"],
                                                     drift_functions=binned, log=logging.getLogger("coded"))
    first, second = base.feature("feature"), comparison.feature("feature")
    for measure in binned:
        want = measure(first, second, is_categorical=True, breakpoints=None).value
        assert computed["feature"][measure.__name__].value == want, measure.__name__


def test_codes_of_a_category_column_follow_its_values_not_its_categories(binned):
    # The same values under categories listed in another order, one of them unused, are no drift.
    rng = np.random.default_rng(4)
    values = rng.choice(WORDS[:4], ROWS)
    frames = [pd.DataFrame({"feature": pd.Categorical(values, categories=order), "x": rng.normal(0, 1, ROWS),
                            "y": rng.integers(0, 2, ROWS)})
              for order in (list(WORDS[:4]), ["unused", *WORDS[3::-1]])]
    base, comparison = (SimpleDatasetBuilder.dataset(features=f, label="y", name=n)
                        for f, n in zip(frames, ("reference", "current")))
    computed = drift_module.calculate_drift_measures(snapshot=DriftSnapshot(base, comparison), features=["feature"],
                                                     drift_functions=binned, log=logging.getLogger("coded"))
    assert computed["feature"]["psi"].value == pytest.approx(0.0, abs=1e-15)
    assert computed["feature"]["jensen_shannon"].value == pytest.approx(0.0, abs=1e-7)


NUMBER_STORAGES = ["int64", "float with NaN", "Int64", "Float64", "boolean", "integer objects"]
NUMBER_PAIRS = [(name, name) for name in NUMBER_STORAGES] + [("int64", "Int64"), ("Float64", "float with NaN")]


@pytest.mark.parametrize("base_storage, comparison_storage", NUMBER_PAIRS,
                         ids=[f"{a} | {b}" for a, b in NUMBER_PAIRS])
def test_numbers_typed_categorical_are_tested_as_their_values(base_storage, comparison_storage):
    # The Kolmogorov-Smirnov test of a categorical column of numbers, counted from the codes,
    # equals the measure on the feature's values (missing cells left out).
    ks = [m for m in DRIFT_MEASURES if m.__name__ == "kolmogorov_smirnov"]
    shares = [m for m in DRIFT_MEASURES if m.__name__ == "psi"]
    base = dataset(base_storage, 1, 0, "reference")
    comparison = dataset(comparison_storage, 2, 1, "current")
    computed = drift_module.calculate_drift_measures(snapshot=DriftSnapshot(base, comparison), features=["feature"],
                                                     drift_functions=[*shares, *ks], log=logging.getLogger("coded"))
    want = ks[0](base.feature("feature"), comparison.feature("feature")).value
    assert computed["feature"]["kolmogorov_smirnov"].value == pytest.approx(want, rel=1e-12, abs=1e-300)
