import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.utils.data_utils import guess_num_cat_col

NUMERICAL = {"int16", "int32", "int64", "float16", "float32", "float64"}


def plain_name(dtype):
    numpy_type = getattr(dtype, "numpy_dtype", None)
    return str(numpy_type if numpy_type is not None else dtype)


def reference(data, names_col=None):
    """The column kinds as a pandas script finds them, one column at a time."""
    categorical, numerical = [], []
    if isinstance(data, pd.DataFrame):
        for label in data.columns:
            column = data[label]
            if len(column.unique()) / len(data) < 0.001:
                categorical.append(label)
            if plain_name(column.dtype) in NUMERICAL:
                numerical.append(label)
    elif isinstance(data, np.ndarray):
        rows, columns = data.shape
        for i in range(columns):
            if len(np.unique(data[:, i])) / rows < 0.001:
                categorical.append(names_col[i])
        if str(data.dtype) in NUMERICAL:
            numerical = list(names_col)
    unique_categorical = list(dict.fromkeys(categorical))
    return unique_categorical, [n for n in dict.fromkeys(numerical) if n not in unique_categorical]


ROWS = 3000
CASES = {
    "mixed kinds": pd.DataFrame({"a": np.zeros(ROWS), "b": np.arange(ROWS), "c": ["x", "y", "z"] * 1000,
                                 "d": np.arange(ROWS, dtype="int16") % 2, "e": np.arange(ROWS, dtype="uint32")}),
    "missing values and nullable": pd.DataFrame({"f": [np.nan, 1.0] * (ROWS // 2),
                                                 "g": pd.array([None, 2] * (ROWS // 2), dtype="Int32"),
                                                 "h": pd.Categorical(["p"] * ROWS)}),
    "repeated labels": pd.DataFrame(np.ones((ROWS, 3)), columns=["k", "m", "n"]).rename(columns={"n": 1}),
    "numbers as labels": pd.DataFrame({0: np.arange(ROWS), 1.0: np.zeros(ROWS, dtype="float32")}),
    "small frame": pd.DataFrame({"s": [1, 1, 1]}),
}


@pytest.mark.parametrize("name", list(CASES))
def test_frames_match_the_pandas_script(name):
    assert guess_num_cat_col(CASES[name]) == reference(CASES[name])


@pytest.mark.parametrize(("array", "names"), [
    (np.column_stack([np.arange(ROWS), np.ones(ROWS)]), ["x", "y"]),
    (np.column_stack([np.ones(ROWS), np.ones(ROWS)]), ["x", "x"]),
    (np.column_stack([np.arange(ROWS), np.arange(ROWS)]), ["x", "y", "z"]),
    (np.column_stack([np.ones(ROWS), np.arange(ROWS), np.arange(ROWS)]), ["x"]),
    (np.array([["a"] * 2] * ROWS), ["u", "v"]),
    (np.full((ROWS, 2), np.nan), ["u", "v"]),
])
def test_arrays_match_the_numpy_script(array, names):
    assert guess_num_cat_col(array, names) == reference(array, names)


def test_a_categorical_column_without_a_name_raises_as_indexing_does():
    array = np.column_stack([np.arange(ROWS), np.ones(ROWS)])
    with pytest.raises(IndexError):
        reference(array, ["x"])
    with pytest.raises(IndexError):
        guess_num_cat_col(array, ["x"])


def test_columns_over_no_rows_divide_by_zero():
    with pytest.raises(ZeroDivisionError):
        guess_num_cat_col(pd.DataFrame({"a": []}))
    with pytest.raises(ZeroDivisionError):
        guess_num_cat_col(np.empty((0, 2)), ["a", "b"])
    assert guess_num_cat_col(pd.DataFrame()) == ([], [])
