"""Concrete data states over pandas, NumPy and Polars values: feature names, table views and lengths."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.entities.scanner import DataframeState, DataStateType
from pellar_navlet.engine.entities.scanner.datastate_objects import NumpyArrayState
from pellar_navlet.engine.utils.data_utils import unique_cols_for_dataframe


@pytest.mark.parametrize(
    ("name", "features", "view_columns"),
    [(None, ["0"], ["0"]), ("", ["0"], [""]), (0, ["0"], ["0"]), ("price", ["price"], ["price"])],
)
def test_a_pandas_series_has_one_feature(name, features, view_columns):
    state = DataframeState(line_no=1, value=pd.Series([1, 2, 3], name=name))
    assert state.features == features
    assert list(state.dataframe.columns) == view_columns and len(state) == 3


@pytest.mark.parametrize(
    ("labels", "names"),
    [
        (["a", "a", "b", "a"], ["a_0", "a_1", "b", "a_2"]),
        (["a", "b"], ["a", "b"]),
        (["a", "a", "a_1"], ["a_0", "a_1", "a_1_0"]),
        ([1, "1"], ["1", "1_0"]),
        (["a_0", "a", "a"], ["a_0", "a_0_0", "a_1"]),
        ([], []),
    ],
)
def test_frame_features_are_distinct_texts_and_the_users_frame_is_untouched(labels, names):
    frame = pd.DataFrame([list(range(len(labels)))], columns=labels)
    state = DataframeState(line_no=1, value=frame)
    assert unique_cols_for_dataframe(frame) == names
    assert state.features == names
    view = state.dataframe
    assert list(view.columns) == names and view is not frame
    assert list(frame.columns) == labels
    view.iloc[0, :] = -1
    assert frame.iloc[0].tolist() == list(range(len(labels)))


def test_array_states_generate_names_from_their_role():
    vector = NumpyArrayState(line_no=1, value=np.arange(5))
    assert vector.features == ["ndarray_DataStateType.GENERIC_col1"]
    assert len(vector) == 5 and vector.dataframe.shape == (5, 1)
    matrix = NumpyArrayState(line_no=1, value=np.zeros((4, 3)), datastate_type=DataStateType.DATASET)
    assert matrix.features == [f"ndarray_DataStateType.DATASET_col{k}" for k in (1, 2, 3)]
    assert list(matrix.dataframe.columns) == matrix.features
    matrix.datastate_type = DataStateType.LABELS
    assert matrix.features[0] == "ndarray_DataStateType.LABELS_col1"


def test_structured_arrays_use_their_field_names():
    records = np.array([(1, 2.0), (3, 4.0)], dtype=[("x", "i4"), ("y", "f8")])
    state = NumpyArrayState(line_no=1, value=records)
    assert state.features == ["x", "y"] and list(state.dataframe.columns) == ["x", "y"]


def test_arrays_without_a_table_view_or_length_fail_like_the_host():
    with pytest.raises(TypeError):
        len(NumpyArrayState(line_no=1, value=np.array(3)))
    with pytest.raises(ValueError):
        _ = NumpyArrayState(line_no=1, value=np.zeros((2, 2, 2))).dataframe


def test_only_lazy_kinds_are_lazy():
    assert not DataframeState(line_no=1, value=pd.DataFrame()).is_lazy
    assert not NumpyArrayState(line_no=1, value=np.zeros(1)).is_lazy


def test_polars_values():
    pl = pytest.importorskip("polars")
    from pellar_navlet.engine.entities.scanner.datastate_objects import PolarsDataFrameState, PolarsLazyDataFrameState

    frame = pl.DataFrame({"a": [1, 2, 3], "b": ["x", "y", "z"]})
    state = PolarsDataFrameState(line_no=1, value=frame)
    assert state.features == ["a", "b"] and len(state) == 3 and not state.is_lazy
    pd.testing.assert_frame_equal(state.dataframe, frame.to_pandas())
    series = PolarsDataFrameState(line_no=1, value=pl.Series("", [1, 2]))
    assert series.features == [""] and list(series.dataframe.columns) == [""] and len(series) == 2
    lazy = PolarsLazyDataFrameState(line_no=1, value=frame.lazy().filter(pl.col("a") > 1))
    assert lazy.is_lazy and lazy.features == ["a", "b"] and len(lazy) == 2
    assert lazy.dataframe["a"].tolist() == [2, 3]
    assert lazy.numerical_features == ["a"]
    record = PolarsDataFrameState(line_no=1, value=pl.DataFrame({"n": [1.0, 2.0, 3.0], "c": ["x", "x", "y"]})).metadata_json()
    assert record["table"] == {"number_of_rows": 3, "number_of_columns": 2}
    assert record["columns"]["n"] == {
        "dtype": "float64",
        "number_of_nulls": 0,
        "number_of_unique": 3,
        "is_id_feature": False,
        "min": 1.0,
        "max": 3.0,
        "mean": 2.0,
        "std": 1.0,
    }
    assert record["columns"]["c"]["dtype"] == "object" and record["columns"]["c"]["is_id_feature"] is False
