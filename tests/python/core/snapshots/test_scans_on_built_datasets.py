"""Data-quality and drift scans on a dataset the builder cut from one frame give what they give
on the same dataset assembled from its parts: the scans read the frame's columns in place."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets import SimpleDatasetBuilder
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans import (
    CategoricalDataMetricsScan,
    DriftMetricScan,
    MissingDataScan,
    MixedDatatypesMetricScan,
    OutlierScan,
    SparsityScan,
)
from pellar_navlet.core.snapshots.snapshot_scans.missing_unknown_feature_scan import (
    find_missing_and_unknown_categoies,
)


def frame_of(seed, shift=0.0, rows=900):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "gappy": np.where(rng.random(rows) < 0.7, np.nan, rng.normal(shift, 1.0, rows)),
        "zeros": np.where(rng.random(rows) < 0.95, 0.0, -0.0),
        "spiky": np.concatenate([rng.normal(shift, 1.0, rows - 5), [40.0] * 5]),
        "count": rng.integers(0, 4, rows),
        "word": np.where(rng.random(rows) < 0.8, None, rng.choice(["x", "y"], rows)).astype(object),
        "label": rng.integers(0, 2, rows),
    }, index=np.arange(rows) * 3 + 7)
    return frame


def assembled(dataset):
    """The same dataset made from its parts, as a user would give them."""
    return SimplePandasDataset(
        x_train=dataset.features_training, y_train=dataset.target_training,
        x_valid=dataset.features_validation, y_valid=dataset.target_validation,
        x_test=dataset.features_testing, y_test=dataset.target_testing,
        feature_names=list(dataset.all_feature_names), categorical_features=list(dataset.categorical_features),
        continuous_features=list(dataset.continuous_features), target_name=dataset.target_name,
        target_categorical=dataset.target_categorical, name=dataset.name)


def issues_of(scan, dataset, comparison=None, **options):
    class Snapshot:
        name = "quality"
        significant_features = []

    Snapshot.dataset = dataset
    Snapshot.comparison_dataset = comparison
    result = scan.execute(snapshot=Snapshot, **options)
    return [repr(issue) for issue in result.issues]


@pytest.mark.parametrize("scan, options", [
    (MissingDataScan, {}), (MissingDataScan, {"features": ["gappy", "label", "word"], "threshold": 0.1}),
    (SparsityScan, {"threshold": 0.5}), (OutlierScan, {}), (OutlierScan, {"features": ["spiky", "label"]}),
])
def test_quality_scans_agree_on_both_datasets(scan, options):
    built = SimpleDatasetBuilder.dataset(frame_of(1), label="label", train_valid_test_splits=(0.6, 0.2, 0.2))
    assert issues_of(scan, built, **options) == issues_of(scan, assembled(built), **options)


def test_drift_scan_agrees_on_both_datasets():
    base = SimpleDatasetBuilder.dataset(frame_of(1), label="label")
    comparison = SimpleDatasetBuilder.dataset(frame_of(2, shift=0.7), label="label")
    found = issues_of(DriftMetricScan, base, comparison)
    assert found and found == issues_of(DriftMetricScan, assembled(base), assembled(comparison))


def test_category_and_mixed_datatypes_scans_agree_on_both_datasets():
    # The comparison holds categories the base lacks (new counts and words, a nullable
    # integer's new values); the base mixes texts with numbers and dates.
    base_frame, comparison_frame = frame_of(1), frame_of(2, shift=0.7)
    rows = len(base_frame)
    base_frame["word"] = np.where(np.arange(rows) % 5 == 0, "2024-01-05", base_frame["word"]).astype(object)
    base_frame["months"] = pd.array(np.where(np.arange(rows) % 3 == 0, None, np.arange(rows) % 12), dtype="Int64")
    comparison_frame["count"] = comparison_frame["count"] + 2
    comparison_frame["word"] = np.where(np.arange(rows) % 7 == 0, "z", np.where(
        np.arange(rows) % 11 == 0, "w", comparison_frame["word"])).astype(object)
    comparison_frame["months"] = pd.array(np.arange(rows) % 15, dtype="Int64")
    options = {"cat_col": ["count", "word", "months"]}
    base = SimpleDatasetBuilder.dataset(base_frame, label="label", **options)
    comparison = SimpleDatasetBuilder.dataset(comparison_frame, label="label", **options)
    categories = issues_of(CategoricalDataMetricsScan, base, comparison, features=None)
    assert {text.split("feature=")[1].split(",")[0] for text in categories} == {"'count'", "'word'", "'months'"}
    assert categories == issues_of(CategoricalDataMetricsScan, assembled(base), assembled(comparison), features=None)
    mixed = issues_of(MixedDatatypesMetricScan, base, features=None)
    assert mixed and mixed == issues_of(MixedDatatypesMetricScan, assembled(base), features=None)


@pytest.mark.parametrize("subset", [None, ["count", "word"], ["count", "label"], ["spiky"]])
def test_duplicate_rows_agree_on_both_datasets(subset):
    frame = frame_of(3, rows=300)
    complete = np.flatnonzero(frame.notna().all(axis=1).to_numpy())
    planted = frame.iloc[[complete[0], complete[1], complete[1], complete[2]]].copy()
    planted.index = [10_001, 10_002, 10_003, 10_004]
    frame = pd.concat([frame, planted])
    built = SimpleDatasetBuilder.dataset(frame, label="label", train_valid_test_splits=(0.6, 0.2, 0.2))
    def rows(dataset):
        pairs = list(dataset.check_duplicate_row_violations(duplicate_features_subset=subset))
        return pd.DataFrame([row for _, row in pairs], index=[label for label, _ in pairs])

    found, expected = rows(built), rows(assembled(built))
    pd.testing.assert_frame_equal(found, expected)
    assert len(found) >= (6 if subset is None else 2)


def test_category_scan_agrees_on_both_datasets_for_integers_and_texts():
    # Integers (negative, over a wide span) and texts new on one side; the base's texts hold
    # both None and NaN, the comparison's none, so the missing value reported is the first one
    # in the dataset's row order (the splits shuffle the rows).
    base_frame, comparison_frame = frame_of(1), frame_of(2)
    rows = len(base_frame)
    base_frame["wide"] = np.arange(rows) * 10**12
    comparison_frame["wide"] = np.arange(rows) * 10**12 + np.where(np.arange(rows) % 100 == 0, 1, 0)
    base_frame.loc[base_frame.index[3], "count"] = -9
    comparison_frame["count"] = comparison_frame["count"] + np.where(np.arange(rows) % 50 == 0, 5, 0)
    base_frame["word"] = np.where(np.arange(rows) % 2 == 0, np.nan, base_frame["word"]).astype(object)
    comparison_frame["word"] = comparison_frame["word"].fillna("z")
    options = {"cat_col": ["count", "word", "wide"], "train_valid_test_splits": (0.6, 0.2, 0.2)}
    base = SimpleDatasetBuilder.dataset(base_frame, label="label", **options)
    comparison = SimpleDatasetBuilder.dataset(comparison_frame, label="label", **options)

    def found(base, comparison):
        class Snapshot:
            name = "quality"

        Snapshot.dataset, Snapshot.comparison_dataset = base, comparison
        categories, counts = find_missing_and_unknown_categoies(Snapshot, None)
        return {name: [sorted(map(repr, side)) for side in sides] for name, sides in categories.items()}, counts

    built, assembled_found = found(base, comparison), found(assembled(base), assembled(comparison))
    assert built == assembled_found
    categories, counts = built
    assert categories["count"] == [["-9"], ["5", "6", "7", "8"]]
    assert len(categories["wide"][0]) == len(categories["wide"][1]) == 9
    words = base.get_segment_data("word")
    first_missing = words[words.isna()].iloc[0]
    if isinstance(words.dtype, pd.StringDtype) and words.dtype.na_value is np.nan:
        first_missing = None  # a missing text of pandas' default text type is named None
    assert categories["word"][0] == [repr(first_missing)]
    assert categories["word"][1] == ["'z'"]
    assert counts["count"] == (5, 8)
