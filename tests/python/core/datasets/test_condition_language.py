"""The condition language: parsed natively, evaluated into row masks, compared with the same selection in pandas."""

import re

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets import DatasetSegment
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.datasets.pandas.base_pandas_dataset import query_eval
from sql_reading import nullable_selected, sql_selected


@pytest.fixture
def frame():
    return pd.DataFrame(
        {
            "age in years": [25, 31, 47, 30, 19, 62],
            "city": ["New York", "Rock and Roll", "it's", 'say "hi"', None, "Paris"],
            "price": [0.5, np.nan, 2.5, 1e-05, 3.0, np.inf],
            "flag": [True, False, True, False, False, True],
            "weird `name`": [1, 2, 3, 4, 5, 6],
            "big": np.array([2**62 + 1, 5, 7, 2**62 + 1, 0, 9], dtype=np.int64),
            "small": np.array([1.5, 0.1, 2.0, 0.1, 0.0, 7.0], dtype=np.float32),
        }
    )


CASES = [
    ("`age in years` > 30", lambda d: d["age in years"] > 30),
    ("30 < `age in years`", lambda d: d["age in years"] > 30),
    ('`city` == "New York"', lambda d: d["city"] == "New York"),
    ('`city` == "Rock and Roll"', lambda d: d["city"] == "Rock and Roll"),
    ("`city` == 'it\\'s'", lambda d: d["city"] == "it's"),
    ('`city` == "say \\"hi\\""', lambda d: d["city"] == 'say "hi"'),
    # A comparison with a missing cell is unknown, "!=" too: the row is not selected.
    ('`city` != "Paris"', lambda d: (d["city"] != "Paris") & d["city"].notna()),
    ('`city` < "P"', lambda d: d["city"].map(lambda v: isinstance(v, str) and v < "P")),
    ("`price` >= 1e-05", lambda d: d["price"] >= 1e-05),
    ("`price` != 2.5", lambda d: (d["price"] != 2.5) & d["price"].notna()),
    ("not `price` == 2.5", lambda d: (d["price"] != 2.5) & d["price"].notna()),
    ("`price` == inf", lambda d: d["price"] == np.inf),
    ("-1 < `price` <= 2.5", lambda d: (d["price"] > -1) & (d["price"] <= 2.5)),
    ("not `age in years` == 31", lambda d: ~(d["age in years"] == 31)),
    ("~(`flag` == True)", lambda d: ~(d["flag"] == True)),  # noqa: E712
    ("`weird \\`name\\`` < 3", lambda d: d["weird `name`"] < 3),
    (
        '`age in years` > 20 and `price` < 3 and `city` != "Paris"',
        lambda d: (d["age in years"] > 20) & (d["price"] < 3) & (d["city"] != "Paris"),
    ),
    ("`age in years` < 25 or `flag` == True", lambda d: (d["age in years"] < 25) | (d["flag"] == True)),  # noqa: E712
    ("(`age in years` < 25 | `price` > 2) & `flag`==1", lambda d: ((d["age in years"] < 25) | (d["price"] > 2)) & d["flag"]),
    ("`big` == 4611686018427387905", lambda d: d["big"] == 2**62 + 1),
    ("`small` == 0.1", lambda d: d["small"] == 0.1),
    ("`age in years` > `weird \\`name\\``", lambda d: d["age in years"] > d["weird `name`"]),
    ("`age in years` == 1_9", lambda d: d["age in years"] == 19),
    ("`age in years` == 0x1F", lambda d: d["age in years"] == 31),
]


def dataset_of(frame, **kwargs):
    names = list(frame.columns)
    return SimplePandasDataset(
        x_train=frame, feature_names=names, categorical_features=["city", "flag"],
        continuous_features=[n for n in names if n not in ("city", "flag")], **kwargs
    )


@pytest.mark.parametrize("condition, reference", CASES, ids=[case[0] for case in CASES])
def test_a_condition_selects_what_pandas_selects(frame, condition, reference):
    expected = reference(frame).to_numpy(dtype=bool)
    dataset = dataset_of(frame)
    mask = dataset.get_eval(DatasetSegment.ALL, condition)
    assert isinstance(mask, pd.Series) and mask.dtype == bool
    assert mask.tolist() == expected.tolist()
    assert dataset.filter_count(condition, DatasetSegment.TRAINING) == expected.sum()
    assert dataset.filter(condition).number_of_training_samples == expected.sum()
    if " or " not in condition and "|" not in condition:
        assert query_eval(frame, condition).tolist() == expected.tolist()


def test_a_condition_matches_pandas_eval_where_pandas_can_read_it(frame):
    # pandas' reading of the columns in its nullable dtypes, an unknown (<NA>) answer not selected.
    plain = frame.rename(columns={"age in years": "age", "weird `name`": "weird"})
    dataset = dataset_of(plain)
    for condition in ["age > 30 and price < 3", "`city` == 'Paris' or age < 20", "price != price", "flag == False",
                      "not price > 1"]:
        expected = nullable_selected(plain, condition)
        assert dataset.get_eval(DatasetSegment.ALL, condition).tolist() == expected, condition
        assert expected == sql_selected(plain, condition), condition


@pytest.mark.parametrize(
    "condition",
    [
        "@limit > 3",
        "`price`.abs() > 1",
        "`price`[0] == 1",
        "abs(`price`) > 1",
        "`price` + 1 > 2",
        "__import__('os').system('true') == 0",
        "`price` in [1, 2]",
        "`price` == 07",
        "`price` == r'x'",
        "`price`",
        "",
    ],
)
def test_anything_outside_the_language_is_refused(frame, condition):
    dataset = dataset_of(frame)
    with pytest.raises(ValueError, match="Invalid condition"):
        dataset.get_eval(DatasetSegment.ALL, condition)
    with pytest.raises(ValueError, match="Invalid condition"):
        query_eval(frame, condition)


def test_query_eval_reads_numbers_texts_and_negations():
    df = pd.DataFrame({"a": [3, 4, 3], "b": [3.5, 1.0, 3.5], "c": ["x", "y", "x"]})
    assert query_eval(df, "`a` == 3").tolist() == [True, False, True]
    assert query_eval(df, "`b` == 3.5").tolist() == [True, False, True]
    assert query_eval(df, '`c` == "x"').tolist() == [True, False, True]
    assert query_eval(df, "not `a` == 3").tolist() == [False, True, False]
    assert query_eval(df, '`a` == 3 and `c` == "x" and `b` > 1').tolist() == [True, False, True]
    assert isinstance(query_eval(df, "`a` == 3"), np.ndarray)


def test_query_eval_refuses_unknown_operators_and_disjunctions():
    df = pd.DataFrame({"a": [1]})
    with pytest.raises(ValueError, match='^Unknown operator "="$'):
        query_eval(df, "`a` = 3")
    with pytest.raises(ValueError, match="and"):
        query_eval(df, "`a` == 1 or `a` == 2")
    with pytest.raises(KeyError):
        query_eval(df, "`missing` == 1")


def test_mixed_kinds_compare_as_pandas_compares_them(frame):
    dataset = dataset_of(frame)
    assert dataset.get_eval(DatasetSegment.ALL, '`age in years` == "x"').tolist() == [False] * 6
    with pytest.raises(TypeError):
        dataset.get_eval(DatasetSegment.ALL, '`age in years` < "x"')


def test_nullable_and_date_columns_follow_pandas():
    frame = pd.DataFrame(
        {
            "n": pd.array([1, None, 3], dtype="Int64"),
            "d": pd.to_datetime(["2021-01-01", "2021-06-01", None]),
            "k": pd.Categorical(["a", "b", "a"]),
        }
    )
    dataset = SimplePandasDataset(x_train=frame, feature_names=["n", "d", "k"], categorical_features=["k"],
                                  continuous_features=["n"], date_features=["d"])
    assert dataset.get_eval(DatasetSegment.ALL, "`n` != 1").tolist() == [False, False, True]
    assert dataset.get_eval(DatasetSegment.ALL, '`d` > "2021-03-01"').tolist() == [False, True, False]
    assert dataset.get_eval(DatasetSegment.ALL, '`k` == "a"').tolist() == [True, False, True]


DATE_CONDITIONS = ['`d` > "2021-03-01"', '`d` <= "2021-06-01 00:00:00"', '`d` == "2021-01-01"', '`d` != "2021-01-01"',
                   '`d` < "2021-06-01 12:30:00"', '`d` >= "2021-06-01"']


@pytest.mark.parametrize("condition", DATE_CONDITIONS)
def test_python_dates_compare_with_texts_as_datetime64_does(condition):
    import datetime

    stamps = pd.to_datetime(["2021-01-01", "2021-06-01", None, "2021-06-01 12:00:00", "2020-12-31"], format="ISO8601")
    # Dates, a date-time at noon and a missing cell, as Python objects.
    python = pd.Series([None if pd.isna(s) else s.to_pydatetime() if s.hour else s.date() for s in stamps],
                       dtype=object)
    assert isinstance(python[0], datetime.date) and isinstance(python[3], datetime.datetime)

    def rows(column):
        frame = pd.DataFrame({"d": column, "x": [1.0, 2.0, 3.0, 4.0, 5.0]})
        dataset = SimplePandasDataset(x_train=frame, feature_names=["d", "x"], continuous_features=["x"],
                                      date_features=["d"])
        return dataset.get_eval(DatasetSegment.ALL, condition).tolist(), query_eval(frame, condition).tolist()

    by_dates = rows(python)
    assert by_dates == rows(pd.Series(stamps))
    assert by_dates[0] == by_dates[1]


def nullable_frame():
    # Missing cells of every nullable kind beside a float NaN and an object None.
    return pd.DataFrame(
        {
            "n": pd.array([1, None, 50, 3, None, 60], dtype="Int64"),
            "f": pd.array([1.5, None, 50.0, 3.0, 70.0, None], dtype="Float64"),
            "b": pd.array([True, None, False, True, None, False], dtype="boolean"),
            "s": pd.array(["ann", None, "bob", "cy", "ann", None], dtype="string"),
            "x": [1.0, np.nan, 50.0, 3.0, np.nan, 60.0],
            "o": ["ann", None, "bob", "cy", None, "ann"],
        }
    )


NULLABLE_CONDITIONS = [
    "not `n` > 40", "`n` != 1", "not `n` == 1", "not (`n` > 40 or `x` < 2)", "not (`n` > 40 and `x` > 40)",
    "`n` > 40 or `b` == True", "not `f` <= 3", "not `b` == True", "`b` != True", "not not `n` > 40",
    "`s` != 'ann'", "not `s` == 'ann'", "not `x` > 40", "not `o` == 'ann'", "not (`s` == 'bob' or `n` < 2)",
]


@pytest.mark.parametrize("condition", NULLABLE_CONDITIONS)
def test_missing_cells_select_what_sql_selects(condition):
    # A comparison with a missing cell of any kind (NA, NaN, None) is unknown, and so is its
    # negation: no row, as SQLite's WHERE says, whether the dataset answers from its own columns
    # (a target given) or over the frame.
    frame = nullable_frame()
    expected = sql_selected(frame, condition)
    kinds = {"categorical_features": ["b", "s", "o"], "continuous_features": ["n", "f", "x"]}
    with_target = SimplePandasDataset(x_train=frame, y_train=pd.Series([0, 1] * 3, name="y"),
                                      feature_names=list(frame.columns), target_name="y", **kinds)
    without_target = SimplePandasDataset(x_train=frame, feature_names=list(frame.columns), **kinds)
    assert with_target.get_eval(DatasetSegment.ALL, condition).tolist() == expected
    assert with_target.get_eval(DatasetSegment.TRAINING, condition).tolist() == expected
    assert without_target.get_eval(DatasetSegment.ALL, condition).tolist() == expected
    assert without_target.filter_count(condition, DatasetSegment.TRAINING) == sum(expected)
    if " or " not in condition:
        assert query_eval(frame, condition).tolist() == expected


@pytest.mark.parametrize("condition, missing", [("`agee` > 3", "agee"), ("`Age` > 3", "Age"),
                                                ("`city` == Lyon", "Lyon")])
def test_a_column_that_does_not_exist_is_refused_with_the_columns_that_do(condition, missing):
    frame = pd.DataFrame({"age": [30, 40], "city": ["Lyon", "Paris"]})
    dataset = SimplePandasDataset(x_train=frame, y_train=pd.Series([0, 1], name="y"), feature_names=["age", "city"],
                                  categorical_features=["city"], continuous_features=["age"], target_name="y")
    listed = f"Unknown column '{missing}' in the condition; the columns that exist are: 'age', 'city'"
    with pytest.raises(KeyError, match=listed + ", 'y'"):
        dataset.get_eval(DatasetSegment.ALL, condition)
    with pytest.raises(KeyError, match=listed + r"\."):
        dataset.get_eval(DatasetSegment.TRAINING, condition)
    with pytest.raises(KeyError, match=listed):
        query_eval(frame, condition)


@pytest.mark.parametrize("condition, column", [("`n` > '40'", "n"), ("`d` > 'yesterday'", "d"), ("`t` > 3", "t"),
                                               ("`x` < 'abc'", "x")])
def test_a_comparison_the_values_do_not_allow_is_refused_with_the_column_and_its_type(condition, column):
    frame = pd.DataFrame({"n": pd.array([1, None], dtype="Int64"), "d": pd.to_datetime(["2021-01-01", None]),
                          "t": ["a", "b"], "x": [1.0, 2.0]})
    # The column's type as the running pandas names it (datetime64[us] and str from pandas 3 on).
    dtype = re.escape(str(frame[column].dtype))
    dataset = SimplePandasDataset(x_train=frame, feature_names=list(frame.columns), categorical_features=["t"],
                                  continuous_features=["n", "x"], date_features=["d"])
    with pytest.raises(TypeError, match=f"^The condition compares the column `{column}` \\({dtype}\\) with "):
        dataset.get_eval(DatasetSegment.ALL, condition)


@pytest.mark.parametrize("segment", ["all", None, 7])
def test_a_segment_that_is_none_of_the_four_is_refused_with_the_ones_that_exist(frame, segment):
    dataset = dataset_of(frame)
    expected = ("A dataset segment is one of DatasetSegment.ALL, DatasetSegment.TRAINING, DatasetSegment.VALIDATION "
                f"and DatasetSegment.TESTING, not {segment!r}.")
    with pytest.raises(TypeError) as refused:
        dataset.get_eval(segment, "`price` > 1")
    assert str(refused.value) == expected
    assert dataset.get_eval(DatasetSegment.ALL, "`price` > 1").tolist() == (frame["price"] > 1).tolist()
