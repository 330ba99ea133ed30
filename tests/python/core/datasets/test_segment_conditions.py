"""Conditions on a dataset cut from one frame are answered from its columns without making
the segment's frame: every condition selects the rows (or raises the error) that it does on
the segment's frame itself, for columns of every kind, shuffled splits and splits in order."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets import DatasetSegment, SimpleDatasetBuilder
from pellar_navlet.core.datasets.pandas import SimplePandasDataset

ROWS = 90


def frame_of():
    rng = np.random.default_rng(11)
    return pd.DataFrame(
        {
            "f": np.where(rng.random(ROWS) < 0.2, np.nan, rng.normal(0.0, 1.0, ROWS)),
            "i8": rng.integers(-5, 5, ROWS).astype(np.int8),
            "u64": rng.choice(np.array([3, 2**63 + 5, 2**64 - 1], dtype=np.uint64), ROWS),
            "f32": rng.choice(np.array([0.1, 0.5, 2.0], dtype=np.float32), ROWS),
            "b": rng.random(ROWS) < 0.5,
            "t": np.array(["x", "b", None, "é", "a|b", "B"] * (ROWS // 6), dtype=object),
            "m": np.array([1, "1", 1.0, True, None, 2.5] * (ROWS // 6), dtype=object),
            "d": pd.date_range("2021-01-01", periods=ROWS, freq="11h"),
            "k": pd.Categorical(rng.choice(["u", "v"], ROWS)),
            "n": pd.array(np.where(rng.random(ROWS) < 0.3, None, 4), dtype="Int64"),
            "label": rng.integers(0, 2, ROWS),
        },
        index=np.arange(500, 500 + ROWS),
    )


CONDITIONS = [
    "`f` > 0.5", "`f` != 0.25", "`f` == 'x'", "`f` != 'x'", "`i8` <= -2", "`u64` == 18446744073709551615",
    "`u64` > 9223372036854775807", "`f32` == 0.1", "`b` == True", "`b` != 0", "`t` == 'x'", "`t` < 'b'",
    "`t` >= 'é'", "`t` != 'x'", "`t` == 1", "`t` != 1", "`m` == 1", "`m` == '1'", "`m` != 1.0", "`m` > 2",
    "`d` > '2021-01-03'", "`k` == 'u'", "`n` != 4", "`label` == 1", "`guess` == 0", "`f` > `f32`",
    "`i8` < `label`", "`f` > 0", "`f` > 0 and `t` == 'x'", "`f` > 0 and `t` == 'x' and `b` == True",
    "`f` > 0 or not `b` == True", "not (`t` == 'x' and `i8` > 0)",
    # refused by pandas or Python, or naming no column of the segment
    "`t` < 1", "`m` < 'a'", "`f` < 'x'", "`missing` == 1",
]
SEGMENTS = [DatasetSegment.ALL, DatasetSegment.TRAINING, DatasetSegment.VALIDATION, DatasetSegment.TESTING]


def outcome(dataset, segment, condition):
    try:
        return dataset.get_eval(segment, condition).tolist()
    except Exception as error:  # noqa: BLE001 - the error's type is the outcome
        return type(error)


def built():
    # The builder refuses a column of mixed kinds.
    frame = frame_of().drop(columns="m")
    return SimpleDatasetBuilder.dataset(frame, label="label", train_valid_test_splits=(0.6, 0.2, 0.2))


def given(prediction_name="guess"):
    frame = frame_of()
    features = frame.drop(columns="label")
    return SimplePandasDataset(x_train=features, y_train=frame["label"], target_name="label",
                               prediction_train=(1 - frame["label"]).rename("guess"), prediction_name=prediction_name,
                               feature_names=list(features.columns), categorical_features=["t", "m", "k", "b"],
                               continuous_features=["f", "i8", "u64", "f32", "n"], date_features=["d"])


def given_undeclared_prediction():
    # Predictions given without a prediction name are no column of the joined frame.
    return given(prediction_name=None)


@pytest.mark.parametrize("make", [built, given, given_undeclared_prediction],
                         ids=["shuffled splits", "training frame given alone", "prediction not declared"])
def test_conditions_select_what_they_select_on_the_segments_frame(make):
    dataset, on_frames = make(), make()
    # A replaced part makes every frame now and is read as a frame from then on.
    on_frames._x_train = on_frames._x_train
    for segment in SEGMENTS:
        for condition in CONDITIONS:
            expected = outcome(on_frames, segment, condition)
            assert outcome(dataset, segment, condition) == expected, (segment, condition)
    assert dataset.get_eval(DatasetSegment.ALL, "`f` > 0").index.tolist() == list(range(dataset.number_of_samples))


def test_a_replaced_joined_frame_is_what_conditions_read():
    dataset = given()
    joined = dataset._all_data.copy()
    joined["f"] = 1.0
    dataset._all_data = joined
    assert dataset.get_eval(DatasetSegment.ALL, "`f` == 1").all()
    assert dataset.filter_count("`f` == 1", DatasetSegment.TRAINING) < dataset.number_of_training_samples


def test_masks_match_pandas_on_the_joined_frame():
    dataset = built()
    joined = dataset._all_data
    for condition in ["`f` > 0.5 and `i8` < 2", "`t` == 'x' or `b` == True", "`label` == 1 and not `f32` == 0.5"]:
        assert dataset.get_eval(DatasetSegment.ALL, condition).tolist() == joined.eval(condition).tolist()
