"""The binning step against NumPy: quantiles of the reference column, then searchsorted(side="left")."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.pandas import BiasPandasDataset
from pellar_navlet.core.pipelines import BinningStep, Pipeline, PipelineState, make_binned_dataset

DEFAULT = [0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9]


def dataset_of(train, valid, test, cont=("v",), extra=None):
    def frame(values, rows):
        columns = {"v": np.asarray(values, dtype=float)}
        if extra is not None:
            columns["kind"] = [extra[i % len(extra)] for i in range(rows)]
        return pd.DataFrame(columns)

    features = ["v"] + (["kind"] if extra is not None else [])
    parts = {}
    for key, values in (("train", train), ("valid", valid), ("test", test)):
        parts[f"x_{key}"] = frame(values, len(values))
        parts[f"y_{key}"] = pd.Series(np.zeros(len(values), dtype=int))
        parts[f"protected_{key}"] = pd.Series(np.zeros(len(values), dtype=int))
    col = {"features_col": features, "cat_col": [f for f in features if f not in cont], "cont_col": list(cont)}
    return BiasPandasDataset(**parts, col=col, name="source")


def numpy_bins(reference, values, levels):
    reference, values = np.asarray(reference, dtype=float), np.asarray(values, dtype=float)
    edges = np.nanquantile(reference, levels) if np.isfinite(reference).any() else np.full(len(levels), np.nan)
    bins = np.searchsorted(edges, values, side="left").astype(float)
    bins[np.isnan(values)] = np.nan
    return edges, bins


def run_binning(dataset, levels=None):
    pipeline = Pipeline(steps=[BinningStep(levels)])
    pipeline.store.dataset = dataset
    pipeline.run()
    return pipeline


CASES = {
    "ties": ([1, 1, 2, 2, 2, 3, 3, 3, 3], [0, 1, 2, 3, 4], [2.5], DEFAULT),
    "values on edges": (list(range(11)), [0, 1, 4.5, 9, 10, 11], [], DEFAULT),
    "constant training column": ([5, 5, 5], [4, 5, 6], [5], DEFAULT),
    "one level": ([1, 2, 3, 4], [2.5, 2.6], [0], [0.5]),
    "missing values": ([1, np.nan, 3, 2], [np.nan, 2.5, 1], [np.nan], DEFAULT),
    "random floats": (list(np.random.default_rng(2).normal(size=500)),
                      list(np.random.default_rng(3).normal(size=200)), [], [0.0, 0.25, 0.5, 0.75]),
}


@pytest.mark.parametrize("train, valid, test, levels", CASES.values(), ids=CASES.keys())
def test_bins_equal_numpy(train, valid, test, levels):
    pipeline = run_binning(dataset_of(train, valid, test), levels)
    binned = pipeline.store.binned_dataset
    edges, _ = numpy_bins(train, [], levels)
    np.testing.assert_array_equal(pipeline.store.feature_thresholds["v"], edges)
    for values, table in ((train, binned.features_training), (valid, binned.features_validation),
                          (test, binned.features_testing)):
        np.testing.assert_array_equal(table["v"].to_numpy(), numpy_bins(train, values, levels)[1])
        assert table.index.tolist() == list(range(len(values)))


def test_an_empty_training_split_takes_its_edges_from_validation():
    pipeline = run_binning(dataset_of([], [3, 1, 2], []))
    binned = pipeline.store.binned_dataset
    np.testing.assert_array_equal(pipeline.store.feature_thresholds["v"], np.quantile([3, 1, 2], DEFAULT))
    assert len(binned.features_training) == 0 and len(binned.features_testing) == 0
    np.testing.assert_array_equal(binned.features_validation["v"], numpy_bins([3, 1, 2], [3, 1, 2], DEFAULT)[1])


def test_a_text_category_keeps_its_values():
    source = dataset_of([1, 2, 3], [2], [9], extra=["a", "b"])
    binned = run_binning(source).store.binned_dataset
    assert binned.features_training["kind"].tolist() == ["a", "b", "a"]
    assert binned.features_training.columns.tolist() == ["v", "kind"]
    assert {k: list(v) for k, v in binned.col.items()} == {"features_col": ["v", "kind"], "cat_col": ["kind"], "cont_col": ["v"]}


def test_no_continuous_feature_copies_the_tables():
    source = dataset_of([1, 2], [3], [4], cont=())
    pipeline = run_binning(source)
    assert pipeline.store.feature_thresholds == {}
    assert pipeline.store.binned_dataset.features_training["v"].tolist() == [1.0, 2.0]


def test_a_level_outside_zero_to_one_fails_the_pipeline():
    pipeline = Pipeline(steps=[BinningStep([0.5, 1.5])])
    pipeline.store.dataset = dataset_of([1, 2], [1], [1])
    with pytest.raises(ValueError, match=r"Quantiles must be in the range \[0, 1\]"):
        pipeline.run()
    assert pipeline.state == PipelineState.FAILED and pipeline.store.get("binned_dataset") is None


def test_make_binned_dataset_keeps_the_parent_history():
    source = dataset_of([1, 2], [1], [1])
    made = make_binned_dataset(source, source.features_training, source.target_training, source.protected_training,
                               source.features_validation, source.target_validation, source.protected_validation,
                               source.features_testing, source.target_testing, source.protected_testing,
                               source.col, "binned")
    assert made.name == "binned" and made.history[:-1] == source.history and made.history[-1][0] == made.id
