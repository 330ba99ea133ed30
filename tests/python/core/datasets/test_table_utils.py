"""Column kinds, mixed types, kind exclusion, splits, histogram labels and the pandas JSON encoder."""

import datetime
import json

import numpy as np
import pandas as pd
import pytest
from sklearn.model_selection import train_test_split

from pellar_navlet.core.datasets.utils import (
    PdEncoder,
    detect_mixed_types,
    ensure_mutual_exclusion,
    guess_cont_cat_col,
    split_dataset,
    str_index,
)


def test_unique_ratio_below_one_in_a_thousand_makes_a_numeric_column_categorical():
    frame = pd.DataFrame({"nine": np.arange(10_000) % 9, "ten": np.arange(10_000) % 10})
    categorical, continuous = guess_cont_cat_col(frame, ["nine", "ten"])
    assert list(categorical) == ["nine"]
    assert list(continuous) == ["ten"]


def test_types_outside_the_numeric_list_are_always_categorical():
    frame = pd.DataFrame({
        "text": ["a", "b"], "small": np.array([1, 2], dtype=np.int8), "unsigned": np.array([1, 2], dtype=np.uint32),
        "flag": [True, False], "when": pd.to_datetime(["2021-01-01", "2021-01-02"]), "number": [1.5, 2.5],
    })
    names = list(frame.columns) + ["absent"]
    categorical, continuous = guess_cont_cat_col(frame, names)
    assert sorted(categorical) == ["flag", "small", "text", "unsigned", "when"]
    assert list(continuous) == ["number", "absent"]


def test_nullable_dtypes_are_typed_as_their_plain_kinds():
    # pandas' nullable types with a missing cell, each beside the plain type it holds.
    values = [1, None] + list(range(3, 11))
    nullable = pd.DataFrame({"Int64": pd.array(values, dtype="Int64"), "Int8": pd.array(values, dtype="Int8"),
                             "Float32": pd.array(values, dtype="Float32"), "UInt16": pd.array(values, dtype="UInt16"),
                             "boolean": pd.array([True, None] * 5, dtype="boolean"),
                             "string": pd.array(list("abcdefghi") + [None], dtype="string")})
    plain = pd.DataFrame({"Int64": np.arange(10), "Int8": np.arange(10, dtype=np.int8),
                          "Float32": np.arange(10, dtype=np.float32), "UInt16": np.arange(10, dtype=np.uint16),
                          "boolean": np.ones(10, dtype=bool), "string": list("abcdefghij")})
    names = list(nullable.columns)
    for frame in (nullable, plain):
        categorical, continuous = guess_cont_cat_col(frame, names)
        assert sorted(categorical) == ["Int8", "UInt16", "boolean", "string"]
        assert sorted(continuous) == ["Float32", "Int64"]


def test_arrays_of_text_make_every_name_categorical_and_other_data_none():
    categorical, continuous = guess_cont_cat_col(np.array([["a", "b"], ["c", "d"]]), ["x", "y"])
    assert sorted(categorical) == ["x", "y"] and list(continuous) == []
    categorical, continuous = guess_cont_cat_col([1, 2], ["x", "x"])
    assert list(categorical) == [] and list(continuous) == ["x", "x"]


def test_data_without_rows_is_refused_for_the_kind_guess():
    with pytest.raises(ValueError, match="without rows"):
        guess_cont_cat_col(pd.DataFrame({"a": []}), ["a"])
    with pytest.raises(ValueError, match="without rows"):
        guess_cont_cat_col(np.zeros((0, 2)), ["a", "b"])


def test_mixed_types_are_columns_whose_inferred_type_starts_with_mixed():
    frame = pd.DataFrame({"mixed": [1, "a"], "plain": [1, 2], "mixed_int": [1, 2.5]})
    assert detect_mixed_types(frame) == ["mixed"]
    assert detect_mixed_types(pd.Series([1, "a"])) == ["None"]
    assert detect_mixed_types(pd.Series([1.0, 2], name="n")) == []


def test_mutual_exclusion_removes_one_occurrence_per_list():
    first, second = ["a", "c"], ["b", "b"]
    ensure_mutual_exclusion(["a", "b"], [first, second])
    assert first == ["c"] and second == ["b"]


@pytest.mark.parametrize(("splits", "sizes"), [((0.6, 0.2, 0.2), (60, 20, 20)), ((0.8, 0.2, 0.0), (80, 20, 0)),
                                                ((0.0, 0.2, 0.2), (60, 20, 20))])
def test_splits_give_each_part_its_share_of_all_rows(splits, sizes):
    training, validation, testing = split_dataset(pd.DataFrame({"a": range(100)}), splits, 4)
    assert (len(training), len(validation), len(testing)) == sizes
    assert sorted(training + validation + testing) == list(range(100))


def test_splits_follow_the_platform_splitter_and_repeat_with_the_seed():
    frame = pd.DataFrame({"a": range(100)})
    training, validation, testing = split_dataset(frame, (0.6, 0.2, 0.2), 7)
    remaining, expected_testing = train_test_split(list(range(100)), test_size=0.2, random_state=7)
    expected_training, expected_validation = train_test_split(remaining, test_size=0.2 / 0.8, random_state=7)
    assert (training, validation, testing) == (expected_training, expected_validation, expected_testing)
    assert split_dataset(frame, (0.9, 0.2, 0.2), 7) == (training, validation, testing)


def sklearn_split(rows, splits, seed):
    """split_dataset's parts as scikit-learn's train_test_split makes them, step by step."""
    ratio_valid, ratio_test = splits[1], splits[2]
    if ratio_valid == 0:
        training, testing = train_test_split(list(range(rows - 1)), test_size=ratio_test, random_state=seed)
        return training, [rows - 1], testing
    remaining, testing = (list(range(rows)), []) if ratio_test == 0 else train_test_split(
        list(range(rows)), test_size=ratio_test, random_state=seed)
    training, validation = train_test_split(remaining, test_size=ratio_valid / (1 - ratio_test), random_state=seed)
    return training, validation, testing


@pytest.mark.parametrize(("rows", "splits", "seed"), [
    (100, (0.6, 0.2, 0.2), 7), (1000, (0.7, 0.15, 0.15), 0), (999, (0.8, 0.2, 0.0), 42),
    (37, (0.5, 0.0, 0.5), 3), (10, (0.8, 0.0, 0.2), 1), (3, (0.34, 0.33, 0.33), 5),
    (20_001, (0.6, 0.3, 0.1), np.int64(11)), (50, (0.6, 0.2, 0.2), True), (20, (0.2, 0.6, 0.2), 9),
])
def test_splits_equal_scikit_learns_for_each_share_and_seed(rows, splits, seed):
    assert split_dataset(pd.DataFrame({"a": range(rows)}), splits, seed) == sklearn_split(rows, splits, seed)


def test_splits_with_numpys_global_or_a_given_generator_draw_as_scikit_learn_does():
    frame = pd.DataFrame({"a": range(200)})
    np.random.seed(5)
    ours = split_dataset(frame, (0.6, 0.2, 0.2), None)
    np.random.seed(5)
    assert ours == sklearn_split(200, (0.6, 0.2, 0.2), None)
    assert (split_dataset(frame, (0.6, 0.2, 0.2), np.random.RandomState(8))
            == sklearn_split(200, (0.6, 0.2, 0.2), np.random.RandomState(8)))


@pytest.mark.parametrize("splits", [(0.5, 0.0, 0), (0.0, 0.0, 1.0), (0.0, 0.9, 0.1)])
def test_shares_the_platform_splitter_refuses_are_refused_with_its_message(splits):
    rows = 10
    with pytest.raises(ValueError) as ours:
        split_dataset(pd.DataFrame({"a": range(rows)}), splits, 1)
    with pytest.raises(ValueError) as theirs:
        sklearn_split(rows, splits, 1)
    assert str(ours.value) == str(theirs.value)


def test_building_a_dataset_imports_no_scikit_learn():
    # The split draws its permutation as scikit-learn does, without paying for its import.
    import subprocess
    import sys
    code = ("import sys, numpy as np, pandas as pd\n"
            "from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder\n"
            "frame = pd.DataFrame({'x': np.arange(500.0), 't': ['a', 'b'] * 250, 'y': np.arange(500) % 2})\n"
            "SimpleDatasetBuilder.dataset(features=frame, label='y', name='first')\n"
            "print(sorted(m for m in sys.modules if m.split('.')[0] == 'sklearn'))\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout.strip() == "[]"


def test_a_zero_validation_share_keeps_the_last_row_and_a_full_one_keeps_all():
    training, validation, testing = split_dataset(pd.DataFrame({"a": range(10)}), (0.8, 0.0, 0.2), 1)
    assert validation == [9] and sorted(training + testing) == list(range(9))
    assert split_dataset(pd.DataFrame({"a": range(5)}), (0.0, 1, 0.0), 1) == ([], [0, 1, 2, 3, 4], [])


@pytest.mark.parametrize("rows", [0, 1])
def test_too_few_rows_to_split_are_refused(rows):
    with pytest.raises(ValueError, match="split"):
        split_dataset(pd.DataFrame({"a": range(rows)}), (0.8, 0.0, 0.2), 1)


@pytest.mark.parametrize(
    ("index", "use_int_bins", "label"),
    [
        (pd.Interval(0, 5), True, "2"), (pd.Interval(2, 5), True, "4"), (pd.Interval(9.5, 10.5), True, "10"),
        (pd.Interval(0.125, 1.0), False, "0.12"), (pd.Interval(2.675, 3.0), False, "2.67"),
        (pd.Interval(1.005, 2.0), False, "1.0"), (pd.Interval(-0.001, 1.0), False, "-0.0"),
        (pd.Interval(5.0, 6.0), False, "5.0"), (pd.Interval(5, 6), False, "5"),
        (3, False, "3"), ("red", True, "red"), (True, False, "True"),
        # pd.cut's bins open to infinity have no midpoint: each keeps its own text.
        (pd.Interval(-np.inf, -1.0), True, "(-inf, -1.0]"), (pd.Interval(1.0, np.inf), True, "(1.0, inf]"),
        (pd.Interval(-np.inf, np.inf), True, "(-inf, inf]"), (pd.Interval(-np.inf, 0.0), False, "-inf"),
    ],
)
def test_histogram_labels(index, use_int_bins, label):
    assert str_index(index, use_int_bins) == label


@pytest.mark.parametrize("left", [0.125, 2.675, 1.005, 123.456, -7.3149])
def test_labels_of_float_bounds_round_like_python(left):
    assert str_index(pd.Interval(left, left + 1), False) == str(round(left, 2))


def test_the_encoder_writes_timestamps_and_the_missing_time():
    text = json.dumps([pd.Timestamp("2021-03-04 05:06:07"), pd.NaT], cls=PdEncoder)
    assert json.loads(text) == ["2021-03-04 05:06:07", "NaT"]
    with pytest.raises(TypeError, match="datetime"):
        json.dumps(datetime.datetime(2021, 3, 4), cls=PdEncoder)


def _reference_kind_lists(frame, names):
    """The two lists as the membership tests over Python lists give them."""
    rows = len(frame)
    categorical = [name for name in frame.columns
                   if not pd.api.types.is_numeric_dtype(frame[name]) or frame[name].nunique(dropna=False) / rows < 0.001]
    continuous = [name for name in names if name not in categorical]
    distinct = []
    for name in categorical:
        if name not in distinct:
            distinct.append(name)
    return distinct, continuous


@pytest.mark.parametrize(
    "names",
    [
        ["a", "b", "c", "d"],
        ["a", "a", "b", "c", "d", "b"],
        np.array(["a", "b", "c", "d", "zz"]),
        ["d", "c", "b", "a", "extra"],
        {"a": 0, "b": 1, "c": 2, "d": 3}.keys(),
    ],
    ids=["plain", "repeated names", "array of names", "names beyond the frame", "keys of a mapping"],
)
def test_kind_lists_keep_categorical_names_once_and_every_other_name_in_order(names):
    rng = np.random.default_rng(4)
    n = 5000
    frame = pd.DataFrame({"a": rng.integers(0, 3, n), "b": rng.normal(size=n), "c": rng.choice(["x", "y"], n),
                          "d": rng.integers(0, 10**6, n)})
    categorical, continuous = guess_cont_cat_col(frame, names)
    expected_categorical, expected_continuous = _reference_kind_lists(frame, list(names))
    assert categorical.tolist() == expected_categorical
    assert continuous.tolist() == [str(name) for name in expected_continuous]
