"""A dataset built from one frame: its parts, stacked frames and checksums against the same
computed with pandas from the frame, over columns of every kind; the user's frame unchanged."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets import DatasetSegment, SimpleDatasetBuilder
from pellar_navlet.core.datasets.utils import named_frame_checksum, split_dataset
from text_columns import is_text

ROWS = 60


def frame_of(kind):
    rng = np.random.default_rng(4)
    columns = {
        "floats": {"a": rng.normal(0.0, 1.0, ROWS), "b": np.where(rng.random(ROWS) < 0.2, np.nan, 1.5)},
        "integers of every size": {"a": rng.integers(-5, 5, ROWS).astype(np.int8),
                                   "b": rng.integers(0, 9, ROWS).astype(np.uint64),
                                   "c": rng.integers(0, 9, ROWS).astype(np.int32)},
        "narrow floats": {"a": rng.normal(0.0, 1.0, ROWS).astype(np.float32),
                          "b": rng.normal(0.0, 1.0, ROWS).astype(np.float16)},
        "booleans": {"a": rng.random(ROWS) < 0.5, "b": rng.normal(0.0, 1.0, ROWS)},
        "texts with missing values": {"a": np.array(["x", "a|b", None, "é"] * (ROWS // 4), dtype=object),
                                      "b": rng.integers(0, 3, ROWS)},
        "digit texts": {"a": np.array(["1", "2", "3"] * (ROWS // 3), dtype=object), "b": rng.normal(0.0, 1.0, ROWS)},
        "dates": {"a": pd.date_range("2021-01-01", periods=ROWS, freq="37h"), "b": rng.normal(0.0, 1.0, ROWS)},
        "categories and nullable integers": {"a": pd.Categorical(rng.choice(["u", "v"], ROWS)),
                                             "b": pd.array(np.where(rng.random(ROWS) < 0.3, None, 4), dtype="Int64")},
    }[kind]
    frame = pd.DataFrame(columns, index=np.arange(100, 100 + ROWS))
    frame["label"] = rng.integers(0, 2, ROWS)
    return frame


KINDS = ["floats", "integers of every size", "narrow floats", "booleans", "texts with missing values", "digit texts",
         "dates", "categories and nullable integers"]


def checksum_of(part):
    if len(part) == 0:
        return "0"
    return named_frame_checksum(part.to_frame() if isinstance(part, pd.Series) else part)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("splits", [(0.8, 0.2, 0.0), (0.6, 0.2, 0.2), (0.0, 1.0, 0.0)])
def test_parts_and_checksums_are_those_of_the_frame_cut_by_positions(kind, splits):
    frame = frame_of(kind)
    before = frame.copy(deep=True)
    dataset = SimpleDatasetBuilder.dataset(frame, label="label", train_valid_test_splits=splits)
    pd.testing.assert_frame_equal(frame, before)  # the user's frame is never changed

    converted = frame.copy()
    SimpleDatasetBuilder.smart_convert_dataframe(converted)
    features = converted.drop(columns="label")
    total = sum(splits)
    positions = split_dataset(features, tuple(share / total for share in splits), 2)
    parts = {}
    for suffix, rows in zip(["train", "valid", "test"], positions):
        parts[f"x_{suffix}"] = features.iloc[rows].reset_index(drop=True)
        parts[f"y_{suffix}"] = converted["label"].iloc[rows].reset_index(drop=True)
    expected_checksum = {key: checksum_of(part) for key, part in parts.items()}
    assert dataset.checksum == expected_checksum

    # Every column is measured (an unnamed date is a date feature, left out of `features`).
    pd.testing.assert_frame_equal(dataset.measured_features_training, parts["x_train"])
    pd.testing.assert_frame_equal(dataset.measured_features_validation, parts["x_valid"])
    pd.testing.assert_series_equal(dataset.target_testing, parts["y_test"])
    kept = [parts[f"x_{s}"] for s in ["train", "valid", "test"] if len(parts[f"x_{s}"])]
    stacked = pd.concat(kept, ignore_index=True)
    for name in features.columns:
        pd.testing.assert_series_equal(dataset.feature(name), stacked[name])
    pd.testing.assert_frame_equal(dataset.all_features, stacked)
    assert dataset.number_of_training_samples == len(parts["x_train"])


def test_the_builder_shares_the_frames_numbers_and_converts_only_its_own_columns():
    frame = frame_of("digit texts")
    source = SimpleDatasetBuilder.from_dataframe(frame, target_feature="label").feature_data
    assert np.shares_memory(source["b"].to_numpy(), frame["b"].to_numpy())
    assert source["a"].dtype == np.int64 and is_text(frame["a"])


ACCESSORS = ["features_training", "features_validation", "features_testing", "target_training", "target_validation",
             "target_testing", "prediction_training", "prediction_validation", "prediction_testing", "all_features",
             "target", "_all_data", "_all_training", "_all_validation", "_all_testing"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("with_predictions", [False, True])
def test_a_training_frame_given_alone_makes_the_dataset_its_parts_would(kind, with_predictions):
    # Given alone, the training frame is kept and cut by positions; given beside an empty test
    # frame, the parts are copied as they always were. Both must answer alike.
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset

    frame = frame_of(kind)
    features = frame.drop(columns="label")
    before = features.copy(deep=True)
    prediction = {"prediction_train": frame["label"].rename("guess"), "prediction_name": "guess"} if with_predictions else {}

    def made(**extra):
        return SimplePandasDataset(x_train=features, y_train=frame["label"], target_name="label",
                                   feature_names=list(features.columns), categorical_features=[],
                                   continuous_features=list(features.columns), **prediction, **extra)

    alone, beside = made(), made(x_test=pd.DataFrame())
    pd.testing.assert_frame_equal(features, before)
    assert alone.checksum == beside.checksum and alone.overall_checksum == beside.overall_checksum
    for name in ACCESSORS:
        got, expected = getattr(alone, name), getattr(beside, name)
        if isinstance(expected, pd.DataFrame):
            pd.testing.assert_frame_equal(got, expected, obj=name)
        else:
            pd.testing.assert_series_equal(got, expected, obj=name)
    for name in features.columns:
        pd.testing.assert_series_equal(alone.feature(name), beside.feature(name))
        pd.testing.assert_series_equal(alone.get_segment_data(name=name, dataset_segment=DatasetSegment.ALL, mask=""),
                                       beside.feature(name))
