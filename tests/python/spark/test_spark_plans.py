"""Answers of the Spark plug-in's planned jobs on small frames against pandas: the column-kind guess, a
dataset's one-column statistics and histograms with missing values, and the data-quality scans' numbers."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.calculation_handlers import get_calculation_handler
from pellar_navlet.core.datasets import DatasetSegment
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.spark.datasets import SimpleSparkDataset
from pellar_navlet.spark.datasets.utils import guess_cont_cat_col

pytestmark = pytest.mark.spark

NAN = float("nan")


def guessed_by_pandas(frame):
    """The guess's rule over a pandas frame: texts and booleans categorical, floats continuous, and an integer
    column categorical when its distinct values (a missing one counting) are fewer than 0.001 of the rows."""
    categorical, continuous = [], []
    for name in frame.columns:
        kind = frame[name].dtype.kind
        if kind in "O?b":
            categorical.append(name)
        elif kind == "f":
            continuous.append(name)
        else:
            few = len(frame) > 0 and frame[name].nunique(dropna=False) / len(frame) < 0.001
            (categorical if few else continuous).append(name)
    return sorted(categorical), sorted(continuous)


def test_the_column_guess_follows_the_rule_of_distinct_shares(spark):
    rows = 3000
    frame = pd.DataFrame({
        "code": np.arange(rows) % 2,
        "count": np.arange(rows),
        "ratio": np.linspace(0.0, 1.0, rows),
        "text": ["a", "b", "c"] * (rows // 3),
    })
    categorical, continuous = guess_cont_cat_col(spark.createDataFrame(frame))
    assert (list(categorical), list(continuous)) == guessed_by_pandas(frame)


@pytest.fixture(scope="module")
def pair(spark):
    frame = pd.DataFrame({
        "x": [1.5, NAN, 3.0, 4.25, NAN, 6.0, 7.5, 1.5],
        "n": [1, 2, 2, 3, 3, 3, 4, 4],
        "t": ["a", "b", None, "a", "a", "c", "b", "a"],
        "y": [0, 1, 0, 1, 0, 1, 0, 1],
    })
    names = ["x", "n", "t"]
    kinds = dict(target_name="y", continuous_features=["x", "n"], categorical_features=["t"])
    on_pandas = SimplePandasDataset(x_train=frame[names], y_train=frame["y"], feature_names=names, **kinds)
    on_spark = SimpleSparkDataset(training_data=spark.createDataFrame(frame), feature_names=names, **kinds)
    return frame, on_pandas, on_spark


@pytest.mark.parametrize("statistic", ["feature_min", "feature_max", "mean"])
@pytest.mark.parametrize("condition", ["", "`n` >= 3", "`t` == 'a'"])
def test_one_column_statistics_match_pandas(pair, statistic, condition):
    _, on_pandas, on_spark = pair
    for name in ["x", "n"]:
        expected = getattr(on_pandas, statistic)(name, DatasetSegment.ALL, condition)
        found = getattr(on_spark, statistic)(name, DatasetSegment.ALL, condition)
        assert float(found) == pytest.approx(float(expected)), (statistic, name, condition)


def test_the_combined_deviation_leaves_out_missing_values(pair):
    frame, _, on_spark = pair
    expected = pd.concat([frame["x"], frame["x"]]).std()
    assert on_spark.feature_combined_std(on_spark, "x", DatasetSegment.ALL, "") == pytest.approx(expected)


def test_categories_list_a_missing_value_last(pair):
    _, _, on_spark = pair
    assert on_spark.get_feature_categories("t", DatasetSegment.ALL, "") == ("a", "b", "c", None)
    assert on_spark.get_feature_categories("x", DatasetSegment.ALL, "`n` == 2") == (3.0, None)


def test_histograms_count_as_pandas_does(pair):
    frame, on_pandas, on_spark = pair
    labels, counts = on_spark.histogram("t")
    assert dict(zip(labels, counts)) == frame["t"].dropna().value_counts().to_dict()
    assert list(counts) == sorted(counts, reverse=True)
    # Whole values: one bucket per value, in value order.
    assert on_spark.histogram("n") == (["1", "2", "3", "4"], [1, 2, 3, 2])
    # Other numbers: equal widths between the extremes, as pandas cuts them ((e_i, e_i+1], the first
    # closed below), each labelled by its left edge.
    labels, counts = on_spark.histogram("x", 3)
    cut = pd.cut(frame["x"].dropna(), 3, include_lowest=True).value_counts(sort=False)
    assert list(counts) == cut.tolist()
    assert labels == [str(round(float(interval.left), 2)) for interval in cut.index]
    assert (labels, counts) == tuple(on_pandas.histogram("x", 3))


def test_the_data_quality_numbers_match_pandas(pair):
    frame, _, on_spark = pair
    missing = get_calculation_handler("missing_data", type(on_spark))(on_spark)
    assert missing == {name: frame[name].isna().mean() for name in ["x", "n", "t", "y"]}
    cells = frame[["x", "n", "t", "y"]]
    # A cell is marked when missing, or a number equal to 0.
    marked = sum(int(cells[name].isna().sum()) + (int((cells[name] == 0).sum()) if cells[name].dtype.kind in "if" else 0)
                 for name in cells.columns)
    sparsity = get_calculation_handler("sparsity", type(on_spark))(on_spark)
    assert sparsity == pytest.approx(marked / cells.size)


def test_a_select_of_texts_holding_the_separator_still_answers(spark):
    # A select's texts reach the JVM as one text, joined by a separator and split there; a name
    # holding that separator takes PySpark's list instead, with the same answers.
    from py4j.clientserver import ClientServerConnection

    odd = "x\x1fy"
    frame = pd.DataFrame({odd: [1.5, NAN, 3.0, 4.25], "x": [2.0, 1.0, NAN, 8.0], "y": [0, 1, 0, 1]})
    kinds = dict(target_name="y", continuous_features=[odd, "x"], categorical_features=[])
    on_pandas = SimplePandasDataset(x_train=frame[[odd, "x"]], y_train=frame["y"], feature_names=[odd, "x"], **kinds)
    on_spark = SimpleSparkDataset(training_data=spark.createDataFrame(frame), feature_names=[odd, "x"], **kinds)
    calls = []
    send = ClientServerConnection.send_command

    def recorded(self, command, *arguments, **options):
        parts = command.split("\n")
        if parts[0] == "c" and len(parts) > 2:
            calls.append(parts[2])
        return send(self, command, *arguments, **options)

    for name, joined in ((odd, False), ("x", True)):
        calls.clear()
        ClientServerConnection.send_command = recorded
        try:
            found = on_spark.feature_combined_std(on_spark, name, DatasetSegment.ALL, "")
        finally:
            ClientServerConnection.send_command = send
        assert found == pytest.approx(pd.concat([frame[name], frame[name]]).std()), name
        assert ("splitByWholeSeparatorPreserveAllTokens" in calls) == joined, (name, calls)
