"""Feature lists of data states: numeric, categorical and identifier columns, and their lineage."""

import warnings

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.entities.scanner import AbstractDataState, DataframeState, ModelState, UnstructuredState
from pellar_navlet.engine.entities.scanner.base_state_objects import ID_UNIQUE_CARDINALITY_THRESHOLD, NUM_DATE_SAMPLES


def state_of(frame, **fields):
    return DataframeState(line_no=1, value=frame, **fields)


def test_the_constants():
    assert NUM_DATE_SAMPLES == 100 and ID_UNIQUE_CARDINALITY_THRESHOLD == 0.9


def test_a_state_without_features():
    state = state_of(pd.DataFrame())
    assert state.categorical_features == [] and state.number_of_features() == 0
    assert not state.feature_present("a") and not state.feature_present_in_datastate("a")
    assert dict(state.feature_mapping) == {}


def test_numerical_features_follow_the_pandas_selection():
    frame = pd.DataFrame({"i": [1], "f": [1.5], "t": ["x"], "b": [True]})
    assert state_of(frame).numerical_features == list(frame.select_dtypes(include="number").columns)
    assert state_of(frame.iloc[:0]).numerical_features == ["i", "f"]


@pytest.mark.parametrize(
    ("values", "categorical"),
    [
        (["red", "green", "blue", "red"] * 50, True),
        ([f"2024-01-0{i % 3 + 1}" for i in range(200)], False),
        ([i % 3 for i in range(200)], True),
        ([None] * 50, False),
        ([i % 5 for i in range(100)], False),
        ([i % 4 for i in range(100)], True),
        ([[1, 2]] * 200, False),
        (list(range(200)), False),
    ],
    ids=["colours", "dates", "codes", "all-missing", "share-0.05", "share-0.04", "lists", "distinct"],
)
def test_categorical_features(values, categorical):
    state = state_of(pd.DataFrame({"c": values}))
    assert state.categorical_features == (["c"] if categorical else [])


def test_the_categorical_sample_leaves_the_users_random_sequence_alone():
    state = state_of(pd.DataFrame({"c": ["a", "b"] * 300}))
    np.random.seed(5)
    expected = np.random.random(3)
    np.random.seed(5)
    assert state.categorical_features == ["c"]
    assert np.array_equal(np.random.random(3), expected)


@pytest.mark.parametrize(
    ("column", "values", "identifier"),
    [
        ("n", list(range(100)), True),
        ("t", [f"v{i}" for i in range(95)] + [None] * 5, True),
        ("t", [f"v{i}" for i in range(90)] + [None] * 10, False),
        ("Customer_ID", ["a", "b"] * 50, True),
        ("id", ["a", "b"] * 50, False),
        ("customer_identifier", ["a", "b"] * 50, True),
        ("order_id", [float(i) for i in range(100)], False),
        ("f", [float(i) for i in range(100)], False),
        ("n", list(range(30)), True),
        ("tag_ids", [[f"t{i}"] for i in range(100)], False),
    ],
)
def test_identifier_features(column, values, identifier):
    state = state_of(pd.DataFrame({column: values}))
    assert state.id_features == ([column] if identifier else [])


def test_identifier_features_of_an_empty_table_and_of_a_larger_one():
    assert state_of(pd.DataFrame({"user_id": pd.Series([], dtype="int64")})).id_features == []
    frame = pd.DataFrame({"key": range(1000), "group": [i % 7 for i in range(1000)]})
    sample = frame.sample(100, random_state=13)
    expected = [c for c in ["key", "group"] if sample[c].nunique() / 100 > 0.9]
    assert state_of(frame).id_features == expected == ["key"]


def test_a_column_of_lists_identifies_nothing_and_the_others_are_still_read():
    frame = pd.DataFrame({"tags": [[f"t{i}", "x"] for i in range(100)], "order_id": [i % 3 for i in range(100)],
                          "n": range(100)})
    assert state_of(frame).id_features == ["order_id", "n"]


def test_arrow_lists_and_structs_are_neither_categories_nor_identifiers():
    import pyarrow as pa

    tags = pd.Series([["a"], ["b", "c"]] * 100, dtype=pd.ArrowDtype(pa.list_(pa.string())))
    places = pd.Series([{"x": i % 2} for i in range(200)], dtype=pd.ArrowDtype(pa.struct([("x", pa.int64())])))
    state = state_of(pd.DataFrame({"tags": tags, "place_id": places, "code": [i % 3 for i in range(200)]}))
    assert state.categorical_features == ["code"]
    assert state.id_features == []


def test_identifier_features_are_computed_once():
    frame = pd.DataFrame({"n": range(10)})
    state = state_of(frame)
    first = state.id_features
    frame["n"] = 1
    assert state.id_features is first and first == ["n"]


def test_a_non_text_label_needs_the_name_test_and_fails_like_the_host():
    class Numbered(AbstractDataState):
        features = property(lambda self: list(self.value.columns))
        dataframe = property(lambda self: self.value)

        def __len__(self):
            return len(self.value)

    state = Numbered(line_no=1, value=pd.DataFrame({0: [1, 1, 2]}))
    with pytest.raises(AttributeError):
        _ = state.id_features
    assert Numbered(line_no=1, value=pd.DataFrame({0: [1, 2, 3]})).id_features == [0]
    assert state_of(pd.DataFrame({0: [1, 1, 2]})).id_features == []


def test_feature_mapping_and_identifiers_along_the_lineage():
    grand = state_of(pd.DataFrame({"user_id": range(10), "x": range(10)}), names={"g"})
    parent = state_of(pd.DataFrame({"order_id": ["a"] * 10, "x": range(10)}), parent={grand})
    other = ModelState(line_no=1, value=type("M", (), {"fit": 1, "predict": 1})())
    child = state_of(pd.DataFrame({"x": range(10), "y": range(10)}), parent={parent, other, UnstructuredState(line_no=1, value="p")})
    mapping = child.feature_mapping
    assert mapping["x"] == {parent} and mapping["y"] == set() and mapping["missing"] == set()
    assert child.id_features_in_lineage == {"x", "y", "order_id", "user_id"}
    assert state_of(pd.DataFrame({"user_id": range(3)})).id_features_in_lineage == {"user_id"}


def test_columns_with_repeated_labels_are_each_read_once():
    frame = pd.DataFrame([[1, "a", 1.5], [2, "a", 2.5]], columns=["a", "a", "a_1"])
    state = state_of(frame)
    assert state.features == ["a_0", "a_1", "a_1_0"]
    assert list(state.dataframe.columns) == state.features
    assert state.categorical_features == [] and state.number_of_features() == 3
    assert list(frame.columns) == ["a", "a", "a_1"]


def test_a_feature_missing_from_the_table_view_ends_the_categorical_read():
    class Renamed(AbstractDataState):
        features = property(lambda self: ["missing"])
        dataframe = property(lambda self: pd.DataFrame({"present": ["a"] * 100}))

        def __len__(self):
            return 100

    with pytest.raises(KeyError):
        _ = Renamed(line_no=1, value=None).categorical_features


def pandas_categorical(column, seed):
    """The categorical rule written with pandas, its sample drawn with `seed`."""
    present = int(column.count())
    if present == 0 or column.nunique() / present >= 0.05:
        return False
    size = min(present, NUM_DATE_SAMPLES)
    sample = column.sample(size, random_state=seed)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        numeric = pd.to_numeric(sample, errors="coerce").notna().sum() / size > 0.9
        dates = pd.to_datetime(sample, errors="coerce").notna().sum() / size > 0.9
    return bool(numeric or not dates)


class TestNumericCategoricalColumns:
    @pytest.mark.parametrize("seed", range(3))
    def test_numeric_columns_follow_the_sampled_rule_whatever_the_sample(self, seed):
        rng = np.random.default_rng(seed)
        rows = 2_000
        codes = rng.integers(0, 40, rows).astype("float64")
        gaps = codes.copy()
        gaps[rng.random(rows) < 0.6] = np.nan
        frame = pd.DataFrame(
            {
                "codes": codes,
                "gaps": gaps,
                "beyond_dates": codes * 1e19,
                "wide_ints": rng.integers(0, 90, rows) * 10**17,
                "few_ints": rng.integers(0, 150, rows),
                "continuous": rng.normal(size=rows),
                "empty": np.full(rows, np.nan),
            }
        )
        got = state_of(frame).categorical_features
        for sample_seed in range(4):
            expected = [name for name in frame.columns if pandas_categorical(frame[name], sample_seed)]
            assert got == expected


class TestFeaturePositions:
    @staticmethod
    def state(features, frame):
        class Viewed(AbstractDataState):
            def __len__(self):
                return len(frame)

        Viewed.features = property(lambda self: features)
        Viewed.dataframe = property(lambda self: frame)
        return Viewed(line_no=1, value=None)

    def test_the_kth_equal_feature_reads_the_kth_column_of_that_label(self):
        codes, distinct = [1, 2] * 100, list(range(200))
        frame = pd.DataFrame(zip(distinct, codes, distinct), columns=["c", "c", "d"])
        # The first "c" is distinct values, the second few: each feature reads its own column,
        # and a third "c" past the labelled columns reads the first again.
        assert self.state(["c", "d"], frame).categorical_features == []
        assert self.state(["c", "c"], frame).categorical_features == ["c"]
        assert self.state(["c", "c", "c"], frame).categorical_features == ["c"]

    def test_labels_equal_as_values_are_one_label(self):
        frame = pd.DataFrame({1: [1, 2] * 100, "t": ["x"] * 200})
        assert self.state([1.0, "t"], frame).categorical_features == [1.0, "t"]
        assert self.state([True], frame).categorical_features == [True]

    @pytest.mark.parametrize("feature", ["absent", ["c"], 2])
    def test_a_feature_naming_no_column_is_a_key_error(self, feature):
        with pytest.raises(KeyError):
            _ = self.state([feature], pd.DataFrame({"c": [1, 2] * 100})).categorical_features
