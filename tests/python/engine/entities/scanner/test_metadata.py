"""Metadata records of data states and model states."""

import math
import warnings

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.entities.scanner import DataframeState, FunctionMapping, ModelState


class Model:
    def fit(self, x, y):
        return self

    def predict(self, x):
        return x

    def __str__(self):
        return "Model()"


def record_of(frame, **fields):
    return DataframeState(line_no=1, value=frame, **fields).metadata_json()


def test_the_data_record_profiles_every_column():
    frame = pd.DataFrame(
        {
            "user_id": ["u1", "u2", "u3", "u4"] * 25,
            "score": np.linspace(0.0, 1.0, 100),
            "colour": ["red", "red", "blue", None] * 25,
            "note": [f"free text {i}" for i in range(100)],
        }
    )
    mapping = FunctionMapping(function_name="load")
    state = DataframeState(line_no=3, value=frame, names={"b", "a"}, parent_func_mapping=mapping)
    record = state.metadata_json()
    assert list(record) == ["id", "object_id", "variable_names", "table", "columns", "parent_function"]
    assert record["id"] == str(state.state_id) and record["object_id"] == str(id(frame))
    assert record["variable_names"] == ["a", "b"]
    assert record["table"] == {"number_of_rows": 100, "number_of_columns": 4}
    assert record["parent_function"] == mapping.metadata_json()
    columns = record["columns"]
    assert list(columns) == ["user_id", "score", "colour", "note"]
    assert columns["user_id"] == {"dtype": "object", "number_of_nulls": 0, "number_of_unique": 4, "is_id_feature": True}
    score = columns["score"]
    assert list(score) == ["dtype", "number_of_nulls", "number_of_unique", "is_id_feature", "min", "max", "mean", "std"]
    assert score["dtype"] == "float64" and score["number_of_unique"] == 100
    assert (score["min"], score["max"], score["mean"], score["std"]) == (
        float(frame.score.min()),
        float(frame.score.max()),
        float(frame.score.mean()),
        float(frame.score.std()),
    )
    assert columns["colour"]["category_counts"] == {"red": 50, "blue": 25}
    assert list(columns["colour"]["category_counts"]) == ["red", "blue"]
    assert columns["colour"]["number_of_nulls"] == 25 and columns["colour"]["number_of_unique"] == 2
    assert "category_counts" not in columns["note"] and "min" not in columns["note"]


def test_a_state_without_call_names_columns_or_rows():
    assert record_of(pd.DataFrame())["columns"] == {}
    empty = record_of(pd.DataFrame({"x": pd.Series([], dtype="float64")}))
    assert empty["parent_function"] is None and empty["variable_names"] == []
    assert empty["table"] == {"number_of_rows": 0, "number_of_columns": 1}
    assert empty["columns"]["x"] == {
        "dtype": "float64",
        "number_of_nulls": 0,
        "number_of_unique": 0,
        "is_id_feature": False,
        "min": None,
        "max": None,
        "mean": None,
        "std": None,
    }


def test_numeric_statistics_of_few_values():
    missing = record_of(pd.DataFrame({"x": [np.nan] * 3}))["columns"]["x"]
    assert (missing["min"], missing["std"]) == (None, None)
    single = record_of(pd.DataFrame({"x": [7.5, np.nan, np.nan]}))["columns"]["x"]
    assert single["min"] == single["max"] == single["mean"] == 7.5 and math.isnan(single["std"])


def test_a_small_integer_column_is_described_by_its_classification():
    # Three rows: distinct share 1.0, so the column is an identifier unless it is floating.
    assert record_of(pd.DataFrame({"x": [1.0, 2.0, 3.0]}))["columns"]["x"]["std"] == 1.0
    counts = record_of(pd.DataFrame({"x": [1, 2] * 100}))["columns"]["x"]
    assert counts["category_counts"] == {"1": 100, "2": 100} and "min" not in counts


def test_column_and_category_keys_are_texts():
    record = record_of(pd.DataFrame({0: [True, False] * 100}))
    assert list(record["columns"]) == ["0"]
    assert record["columns"]["0"]["category_counts"] == {"True": 100, "False": 100}


def test_the_model_record():
    def data(rows):
        return DataframeState(line_no=1, value=pd.DataFrame({"a": range(rows)}))

    train, labels, empty = data(3), data(3), data(0)
    v1, v2, vl = data(2), data(2), data(2)
    model = ModelState(
        line_no=1,
        value=Model(),
        names={"m"},
        training_dataset=train,
        validation_dataset=[v1, v2],
        validation_labels=[vl],
    )
    record = model.metadata_json()
    assert list(record) == ["id", "object_id", "model", "variable_names", "training_dataset", "validation_datasets"]
    assert record["model"] == "Model()" and record["variable_names"] == ["m"]
    assert record["training_dataset"] == {"features": str(train.state_id), "labels": None}
    assert record["validation_datasets"] == [{"features": str(v1.state_id), "labels": str(vl.state_id)}]
    model.training_dataset, model.training_labels = empty, labels
    assert model.metadata_json()["training_dataset"] == {"features": None, "labels": str(labels.state_id)}


def test_the_record_reads_the_table_once():
    reads = []

    class Counted(DataframeState):
        @property
        def dataframe(self):
            reads.append(1)
            return super().dataframe

    Counted(line_no=1, value=pd.DataFrame({"a": [1, 2], "b": ["x", "y"]})).metadata_json()
    assert len(reads) == 1


def test_a_failing_table_view_fails_the_record():
    class Broken(DataframeState):
        @property
        def dataframe(self):
            raise RuntimeError("no view")

    with pytest.raises(RuntimeError, match="no view"):
        Broken(line_no=1, value=pd.DataFrame()).metadata_json()



def pandas_profile(column, statistics):
    """The numbers of a column's record, as pandas gives them."""
    profile = {"number_of_nulls": int(column.isna().sum()), "number_of_unique": int(column.nunique())}
    if statistics:
        present = int(column.count())
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # NumPy's note of inf - inf
            for key in ("min", "max", "mean", "std"):
                profile[key] = float(getattr(column, key)()) if present else None
    return profile


def assert_described_by_pandas(frame, statistics):
    """Every column's counts, and the statistics of the `statistics` columns, equal pandas'."""
    columns = record_of(frame)["columns"]
    for name in frame.columns:
        got, expected = columns[str(name)], pandas_profile(frame[name], name in statistics)
        for key in expected:
            assert type(got[key]) is type(expected[key]), (name, key)
            if isinstance(expected[key], float) and math.isnan(expected[key]):
                assert math.isnan(got[key]), (name, key)
            else:
                assert got[key] == expected[key], (name, key)


class TestNumericColumnStatistics:
    @pytest.mark.parametrize("seed", range(6))
    def test_float_columns_equal_pandas(self, seed):
        rng = np.random.default_rng(seed)
        rows = int(rng.integers(150, 40_000))
        gapped = rng.normal(1e6, 3.0, rows)
        gapped[rng.random(rows) < 0.2] = np.nan
        frame = pd.DataFrame(
            {
                "gapped": gapped,
                "wide": rng.lognormal(0.0, 4.0, rows) * rng.choice([-1.0, 1.0], rows),
                "single": rng.random(rows).astype("float32"),
                "codes": rng.integers(0, 5, rows),
                "labels": rng.choice(["a", "b", None], rows),
            }
        )
        assert_described_by_pandas(frame, {"gapped", "wide", "single"})

    @pytest.mark.parametrize("seed", range(4))
    def test_integer_columns_equal_pandas(self, seed):
        # 80 values over 1,000 rows: neither an identifier (a sample of 100 repeats values)
        # nor categorical (8% of the rows are distinct).
        rng = np.random.default_rng(seed)
        values = rng.integers(-40, 40, 1_000)
        frame = pd.DataFrame(
            {
                "scaled": values * 10**9,
                "narrow": values.astype("int16"),
                "huge": values * 2**56,
                "unsigned": (values + 40).astype("uint64"),
                "nullable": pd.array(values, dtype="Int64"),
            }
        )
        frame.loc[frame.index[::7], "nullable"] = pd.NA
        assert_described_by_pandas(frame, set(frame.columns))

    @pytest.mark.parametrize(
        "values",
        [
            [0.0, -0.0] * 40 + list(np.linspace(-1.0, 1.0, 40)),
            [np.nan, 2.0] * 60 + [-np.inf, np.inf] + list(np.linspace(3.0, 4.0, 20)),
            [np.nan] * 119 + [3.25],
        ],
        ids=["signed-zeros", "infinities", "one-present"],
    )
    def test_edge_values_equal_pandas(self, values):
        assert_described_by_pandas(pd.DataFrame({"x": np.array(values, dtype="float64")}), {"x"})

    def test_a_column_of_a_wider_frame_is_read_at_its_stride(self):
        block = np.arange(600, dtype="float64").reshape(200, 3) ** 1.5
        assert_described_by_pandas(pd.DataFrame(block, columns=["a", "b", "c"]), {"a", "b", "c"})


class TestTextColumnCounts:
    @pytest.mark.parametrize("seed", range(4))
    def test_counts_of_text_columns_equal_pandas(self, seed):
        rng = np.random.default_rng(seed)
        rows = int(rng.integers(100, 20_000))
        words = np.array(["alpha", "beta", "gamma", "délta", "nan", "None", ""], dtype=object)
        cells = words[rng.integers(0, len(words), rows)]
        gaps = rng.random(rows)
        cells[gaps < 0.1] = None
        cells[(gaps >= 0.1) & (gaps < 0.15)] = np.nan
        cells[(gaps >= 0.15) & (gaps < 0.2)] = pd.NA
        mixed = cells.copy()
        mixed[::5] = 1
        frame = pd.DataFrame(
            {
                "words": cells,
                "strings": pd.array(cells, dtype="string"),
                "free": [f"note {i}" for i in rng.integers(0, rows, rows)],
                "mixed": mixed,
                "numbers_as_objects": pd.Series(rng.integers(0, 3, rows), dtype=object),
                "kinds": pd.Categorical(cells),
            }
        )
        assert_described_by_pandas(frame, set())

    def test_cells_without_a_text_form_are_counted(self):
        class Unwritable:
            def __str__(self):
                raise RuntimeError("no text")

        # Distinct cells, so that no category's text is written: only the counts read them.
        # An object column: pandas' text type (pandas 3) cannot hold a lone surrogate.
        frame = pd.DataFrame({"t": pd.Series(["a", "\ud800", None, "a"] * 30, dtype=object),
                              "o": [Unwritable() if i % 3 else f"v{i}" for i in range(120)]})
        if int(pd.__version__.split(".")[0]) < 3:
            # The reference's own date reading: pandas 3 cannot read a lone surrogate as a date.
            assert_described_by_pandas(frame, set())
        assert DataframeState(line_no=1, value=frame).categorical_features == ["t"]

    def test_text_columns_with_few_values_are_categorical_unless_they_hold_dates(self):
        frame = pd.DataFrame(
            {
                "colour": (["red", None, "blue"] * 100),
                "day": [f"2024-01-0{i % 3 + 1}" for i in range(300)],
                "free": [f"note {i}" for i in range(300)],
            }
        )
        state = DataframeState(line_no=1, value=frame)
        assert state.categorical_features == ["colour"]
        record = state.metadata_json()["columns"]
        assert record["colour"]["category_counts"] == {"red": 100, "blue": 100}
        assert "category_counts" not in record["day"] and "category_counts" not in record["free"]


class TestCategoryCounts:
    @staticmethod
    def pandas_counts(column):
        return [(str(value), int(count)) for value, count in column.value_counts().items()]

    @pytest.mark.parametrize("seed", range(5))
    def test_counts_and_their_order_equal_pandas(self, seed):
        rng = np.random.default_rng(seed)
        rows = 2_000
        # Skewed draws, so that most columns hold no two categories of one count.
        weights = rng.dirichlet(np.ones(12) * 0.5)
        draws = rng.choice(12, rows, p=weights)
        words = np.array([f"w{i}" for i in range(12)], dtype=object)[draws]
        words[rng.random(rows) < 0.1] = None
        frame = pd.DataFrame(
            {
                "ints": draws * 7 - 30,
                "floats": np.where(draws == 0, -0.0, np.where(draws == 1, 0.0, draws / 4.0 + 1e15 * (draws == 2))),
                "words": words,
                "strings": pd.array(words, dtype="string"),
                "ties": np.arange(rows) % 4,
            }
        )
        record = record_of(frame)["columns"]
        for name in frame.columns:
            assert list(record[name]["category_counts"].items()) == self.pandas_counts(frame[name]), name
