"""The summary histograms a dataset's chart row stores, against the dataset's own histogram of
each column, for datasets given as split frames and cut from one frame."""

import re

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.charting import generate_summary_histograms
from pellar_navlet.core.datasets import SimpleDatasetBuilder
from pellar_navlet.core.datasets.pandas import SimplePandasDataset

ROWS = 120


def columns_of(kind):
    rng = np.random.default_rng(11)
    signed_zeros = np.where(rng.random(ROWS) < 0.5, -0.0, 0.0)
    return {
        "signed zeros": {"a": np.concatenate([[-0.0], rng.normal(4.0, 1.0, ROWS - 1)]),
                         "b": np.concatenate([[0.0], -rng.random(ROWS - 1)]), "c": signed_zeros},
        "missing and infinite": {"a": np.where(rng.random(ROWS) < 0.5, np.nan, rng.normal(0.0, 3.0, ROWS)),
                                 "b": np.full(ROWS, np.nan), "c": np.where(rng.random(ROWS) < 0.1, np.inf, 2.5)},
        "huge and tiny": {"a": rng.normal(0.0, 1.0, ROWS) * 1e300, "b": rng.random(ROWS) * 1e-300,
                          "c": rng.integers(-(2**62), 2**62, ROWS)},
        "whole and constant": {"a": rng.integers(0, 12, ROWS).astype(float), "b": np.full(ROWS, -3),
                               "c": rng.integers(0, 250, ROWS).astype(np.uint16)},
    }[kind]


def dataset_of(kind, form):
    frame = pd.DataFrame(columns_of(kind))
    frame["t"] = np.random.default_rng(2).integers(0, 2, ROWS)
    if form == "cut from one frame":
        return SimpleDatasetBuilder.dataset(frame, label="t", train_valid_test_splits=(0.6, 0.2, 0.2))
    names = [n for n in frame.columns if n != "t"]
    half = ROWS // 2
    return SimplePandasDataset(x_train=frame[names].iloc[:half], y_train=frame["t"].iloc[:half],
                               x_test=frame[names].iloc[half:].reset_index(drop=True),
                               y_test=frame["t"].iloc[half:].reset_index(drop=True), feature_names=names,
                               target_name="t", continuous_features=names)


@pytest.fixture
def library(library_db):
    return library_db


@pytest.mark.parametrize("kind", ["signed zeros", "missing and infinite", "huge and tiny", "whole and constant"])
@pytest.mark.parametrize("form", ["cut from one frame", "split frames"])
@pytest.mark.parametrize("bins", [1, 6, 15])
def test_each_column_is_the_datasets_own_histogram(library, kind, form, bins):
    dataset = dataset_of(kind, form)
    summary = generate_summary_histograms(dataset, bins=bins)
    # Columns the dataset takes for ids (the wide integers cut from one frame) are not charted.
    expected = [n for n in ["a", "b", "c", "t"] if n not in dataset.id_feature_names]
    assert list(summary) == expected
    for name in summary:
        labels, counts = dataset.histogram(name, bins)
        assert summary[name] == [list(labels), list(counts)], name


@pytest.mark.parametrize("bins", [0, -2])
def test_bins_below_one_are_refused_as_the_dataset_refuses_them(library, bins):
    dataset = dataset_of("signed zeros", "split frames")
    with pytest.raises(ValueError) as own:
        dataset.histogram("a", bins)
    with pytest.raises(ValueError, match=re.escape(str(own.value))):
        generate_summary_histograms(dataset, bins=bins)


@pytest.mark.parametrize("low, high", [
    (0.5, np.nextafter(0.5, 1.0)),
    # What a model's probabilities for rows of the same leaves are, summed in another order.
    (0.003414553566944987, 0.0034145535669449904),
], ids=["neighbouring floats", "probabilities equal but for their last digits"])
def test_values_too_close_for_distinct_edges_are_binned_as_their_one_value(library, low, high):
    frame = pd.DataFrame({"a": [low, high] * 10, "t": [0, 1] * 10})
    dataset = SimplePandasDataset(x_train=frame[["a"]], y_train=frame["t"], feature_names=["a"], target_name="t",
                                  continuous_features=["a"])
    one = SimplePandasDataset(x_train=frame[["a"]].assign(a=low), y_train=frame["t"], feature_names=["a"],
                              target_name="t", continuous_features=["a"])
    labels, counts = dataset.histogram("a", 15)
    assert (list(labels), list(counts)) == tuple(map(list, one.histogram("a", 15)))
    assert sorted(counts) == [0] * 14 + [20]
    assert generate_summary_histograms(dataset, bins=15)["a"] == [list(labels), list(counts)]


def test_edges_that_repeat_even_for_one_value_are_refused_with_the_datasets_message(library):
    frame = pd.DataFrame({"a": [5e-324] * 20, "t": [0, 1] * 10})
    dataset = SimplePandasDataset(x_train=frame[["a"]], y_train=frame["t"], feature_names=["a"], target_name="t",
                                  continuous_features=["a"])
    with pytest.raises(ValueError) as own:
        dataset.histogram("a", 15)
    with pytest.raises(ValueError, match=re.escape(str(own.value))):
        generate_summary_histograms(dataset, bins=15)


@pytest.mark.parametrize("categories, values", [
    (["z", "b", "a", "q"], ["b", "a", None, "b", "z"]),
    ([3, 1, 2], [3, 1, None, 1]),
    ([2.5, 0.5], [0.5, np.nan, 0.5]),
    (pd.interval_range(0, 3), [pd.Interval(0, 1), pd.Interval(2, 3), None]),
], ids=["texts with an unused category", "integers", "floats", "intervals"])
def test_a_categorical_column_cut_from_one_frame_counts_what_its_stacked_rows_count(library, categories, values):
    # The splits shuffle the rows; the counts follow the categories' order, whatever the rows'.
    rows = 60
    column = pd.Categorical([values[k % len(values)] for k in range(rows)], categories=categories)
    frame = pd.DataFrame({"c": column, "n": np.arange(rows, dtype=float), "t": np.arange(rows) % 2})
    built = SimpleDatasetBuilder.dataset(frame, label="t", cat_col=["c"], train_valid_test_splits=(0.6, 0.2, 0.2))
    assembled = SimplePandasDataset(
        x_train=built.features_training, y_train=built.target_training, x_valid=built.features_validation,
        y_valid=built.target_validation, x_test=built.features_testing, y_test=built.target_testing,
        feature_names=list(built.all_feature_names), categorical_features=["c"], continuous_features=["n"],
        target_name="t")
    labels, counts = built.histogram("c", 15)
    assert [list(labels), list(counts)] == [list(part) for part in assembled.histogram("c", 15)]
    if not pd.api.types.is_numeric_dtype(column.categories):
        # Categories of numbers are binned as numbers; any other's are counted one by one.
        present = frame["c"].dropna().value_counts(sort=False)
        assert list(counts) == present.tolist() and len(labels) == len(categories)
    assert generate_summary_histograms(built, bins=15)["c"] == [list(labels), list(counts)]
