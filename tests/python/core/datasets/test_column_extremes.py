"""Extremes, categories and equality of pandas dataset columns against Python's and pandas' own answers."""

import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets import DatasetSegment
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


def _pandas_categories(values):
    """The categories as pandas lists them: distinct present values sorted, then the first missing value."""
    uniques = pd.Series(values.unique(), dtype=values.dtype)
    missing = uniques.isna()
    listed = uniques[~missing].sort_values().tolist()
    if missing.any():
        # The library lists a missing text of pandas' default text type, or of a categorical
        # column of texts, as None, the marker an object column of the same texts holds.
        default_texts = isinstance(values.dtype, pd.StringDtype) and values.dtype.na_value is np.nan
        text_categories = isinstance(values.dtype, pd.CategoricalDtype) and not pd.api.types.is_numeric_dtype(
            values.dtype.categories.dtype)
        listed.append(None if default_texts or text_categories else uniques[missing].iloc[0])
    return tuple(listed)


def _same_categories(got, expected):
    assert len(got) == len(expected)
    for mine, theirs in zip(got, expected):
        if isinstance(theirs, float) and math.isnan(theirs):
            assert isinstance(mine, float) and math.isnan(mine)
        else:
            assert mine is theirs or (type(mine) is type(theirs) and mine == theirs)


_RNG = np.random.default_rng(5)


@pytest.mark.parametrize(
    "values",
    [
        pd.Series(["b", None, "a", "b", np.nan, "c"], dtype=object),
        pd.Series([np.nan, "b", None, "a", pd.NA], dtype=object),
        pd.Series(["é", "z", "中", "Z", "", "e\u0301", "😀"], dtype=object),
        pd.Series([None, None], dtype=object),
        pd.Series([], dtype=object),
        pd.Series(["y", None, "x", pd.NA], dtype="string"),
        pd.Series(_RNG.choice(np.array(["p", "q", "r", None, "", "P"], dtype=object), 5000)),
        pd.Series(pd.Categorical(["b", None, "a"])),
        pd.Series(["b", 2.5, None, "a"], dtype=object).iloc[[0, 3, 2]],
    ],
    ids=["objects", "markers first", "unicode", "only missing", "empty", "string type", "many rows", "categories",
         "texts once a number was dropped"],
)
def test_text_categories_are_the_pandas_categories(values):
    other = np.arange(len(values)) % 2
    data = dataset(values, other)
    _same_categories(data.get_feature_categories("f"), _pandas_categories(values))
    # Under a mask, only the rows it keeps are listed.
    if len(values):
        kept = values[other == 1].reset_index(drop=True)
        _same_categories(data.get_feature_categories("f", mask="`g` == 1"), _pandas_categories(kept))


def test_texts_beside_numbers_are_listed_numbers_first_where_pandas_cannot_sort_them():
    values = pd.Series(["1", 1, "2", 0.5, None], dtype=object)
    with pytest.raises(TypeError):
        _pandas_categories(values)
    assert dataset(values).get_feature_categories("f") == (0.5, 1, "1", "2", None)


def _reference_equal(left, right):
    """Row-by-row Python equality, a missing value of any kind equal to a missing one."""
    if len(left) != len(right):
        return False
    for a, b in zip(left.tolist(), right.tolist()):
        if pd.isna(a) or pd.isna(b):
            if not (pd.isna(a) and pd.isna(b)):
                return False
        elif not a == b:
            return False
    return True


_STAMPS = pd.Series(pd.to_datetime(["2020-01-01 00:00:00", None, "1999-12-31 23:59:59.5"], format="ISO8601"))
_BIG = 2**53 + 1


@pytest.mark.parametrize(
    "left, right",
    [
        (pd.Series(["a", None, "b"], dtype=object), pd.Series(["a", np.nan, "b"], dtype=object)),
        (pd.Series(["a", pd.NA, "b"], dtype=object), pd.Series(["a", pd.NA, "b"], dtype=object)),
        (pd.Series(["a", pd.NA], dtype="string"), pd.Series(["a", None], dtype="string")),
        (pd.Series(["a", "b", "c"], dtype=object), pd.Series(["a", "b", "d"], dtype=object)),
        (pd.Series(["a", "b"], dtype=object), pd.Series(["a", None], dtype=object)),
        (pd.Series([1, 2, None], dtype=object), pd.Series([1.0, 2.0, np.nan])),
        (pd.Series([1, 2], dtype=object), pd.Series([1.0, 2.5], dtype=object)),
        (pd.Series([True, 0], dtype=object), pd.Series([1, 0])),
        (pd.Series(["1", "2"], dtype=object), pd.Series([1, 2], dtype=object)),
        (_STAMPS, _STAMPS.astype("datetime64[ms]")),
        (_STAMPS, pd.Series(_STAMPS.tolist()[:2] + [pd.Timestamp("2000-01-01")])),
        (_STAMPS, pd.Series(["2020-01-01", None, "1999-12-31 23:59:59.5"], dtype=object)),
        (pd.Series(pd.Categorical(["x", None, "y"])), pd.Series(["x", None, "y"], dtype=object)),
        (pd.Series([_BIG, 1], dtype=object), pd.Series([_BIG, 1])),
        (pd.Series([_BIG, 1], dtype=object), pd.Series([_BIG - 1, 1], dtype=object)),
        (pd.Series(["a", 1.5, None], dtype=object), pd.Series(["a", 1.5, np.nan], dtype=object)),
    ],
    ids=["none and nan", "pandas na", "string type", "last text differs", "text beside missing", "objects and floats",
         "objects differ", "truth values as numbers", "texts are no numbers", "units", "one instant differs",
         "dates beside texts", "categories and objects", "beyond exact doubles", "beyond exact doubles differ",
         "mixed objects"],
)
def test_column_equality_is_python_equality(left, right):
    data = dataset(left.reset_index(drop=True))
    other = dataset(right.reset_index(drop=True))
    expected = _reference_equal(left, right)
    assert data.compare_feature(other_dataset=other, afeature="f") is expected
    assert other.compare_feature(other_dataset=data, afeature="f") is expected


@pytest.mark.parametrize("segment", list(DatasetSegment))
def test_text_categories_of_each_segment_are_the_pandas_categories(segment):
    rng = np.random.default_rng(8)
    n = 600
    frame = pd.DataFrame({"w": rng.choice(np.array(["b", "a", None, "c", np.nan], dtype=object), n),
                          "s": pd.array(rng.choice(["y", "x", None], n), dtype="string"),
                          "x": rng.normal(size=n), "t": rng.integers(0, 2, n)})
    builder = SimpleDatasetBuilder.from_dataframe(frame, target_feature="t", cat_features=["w", "s"],
                                                  cont_features=["x"], train_valid_test_splits=(0.6, 0.2, 0.2))
    data = builder.build()
    for name in ("w", "s"):
        values = data.get_segment_data(name, segment)
        _same_categories(data.get_feature_categories(name, segment), _pandas_categories(values))


def test_a_feature_named_as_the_target_lists_the_target_categories():
    frame = pd.DataFrame({"t": np.array(["q", "p", "q"], dtype=object), "g": [0.0, 1.0, 2.0]})
    data = SimplePandasDataset(x_train=frame, y_train=pd.Series(["z", "y", None], name="t", dtype=object),
                               feature_names=["t", "g"], categorical_features=["t"], continuous_features=["g"],
                               target_name="t")
    _same_categories(data.get_feature_categories("t"), _pandas_categories(data.target))
