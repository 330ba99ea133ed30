"""Extremes, categories and equality of pandas dataset columns against Python's and pandas' own answers."""

import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset


def dataset(values, other=None):
    frame = pd.DataFrame({"f": values, "g": other if other is not None else np.zeros(len(values))})
    return SimplePandasDataset(x_train=frame, y_train=pd.Series(np.zeros(len(frame), dtype=int), name="t"),
                               feature_names=["f", "g"], continuous_features=["f", "g"], target_name="t")


@pytest.mark.parametrize(
    "values",
    [
        [np.nan, 0.0, -0.0, 3.0, 1.0],
        [-0.0, 0.0, 5.0, 2.0, 2.0, 7.0, np.nan],
        [np.nan] * 3 + [2.5],
        list(np.random.default_rng(2).normal(size=1001)),
        list(np.random.default_rng(3).normal(size=7).astype(np.float32)),
        [np.nan, np.nan],
    ],
)
def test_float_extremes_are_the_first_of_equals(values):
    data = dataset(np.asarray(values))
    present = [v for v in np.asarray(values).tolist() if not math.isnan(v)]
    for read, reference in ((data.feature_min, min), (data.feature_max, max)):
        got = read("f")
        if not present:
            assert math.isnan(got)
        else:
            expected = reference(present)
            assert got == expected and math.copysign(1.0, got) == math.copysign(1.0, expected)


def test_text_categories_and_equality():
    values = ["b", None, "a", "b", np.nan, "c"]
    data = dataset(np.array(values, dtype=object))
    assert data.get_feature_categories("f") == ("a", "b", "c", None)
    rows = 200_000
    texts = np.random.default_rng(1).choice(np.array(["x", "y", None], dtype=object), rows)
    same, changed = dataset(texts), dataset(np.where(np.arange(rows) == rows - 1, "z", texts).astype(object))
    assert same.compare_feature(other_dataset=dataset(texts.copy()), afeature="f") is True
    assert same.compare_feature(other_dataset=changed, afeature="f") is False
    numbers = np.arange(10.0)
    assert dataset(numbers).compare_feature(other_dataset=dataset(numbers.copy()), afeature="f") is True
