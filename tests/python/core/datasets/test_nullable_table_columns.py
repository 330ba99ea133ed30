"""pandas' nullable numbers and truth values and time-zone aware date-times, held typed in the
dataset's table: checksums write each cell as pandas writes it, conditions select what they
select on the segment's frame, and profiles, histograms, drift measures and the data-quality
counts answer what pandas and the frame road answer, missing cells included."""

import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets import DatasetSegment, SimpleDatasetBuilder
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.datasets.utils import hash_pandas_df
from pellar_navlet.core.measures import DRIFT_MEASURES
from pellar_navlet.core.snapshots.snapshot_scans import MissingDataScan, SparsityScan
from pellar_navlet.core.snapshots.snapshot_scans import drift_metrics_scan as drift_module

ROWS = 120
NULLABLE = ["Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64", "Float32", "Float64", "boolean"]


def with_gaps(values, dtype, rng, share=0.25):
    series = pd.Series(values, dtype=dtype)
    series[rng.random(len(series)) < share] = pd.NA
    return series


def zoned(rows, rng, zone="Europe/Paris", shift_hours=0):
    instants = pd.Timestamp("2024-03-20", tz="UTC") + pd.to_timedelta(rng.integers(0, 10**7, rows) + shift_hours * 3600,
                                                                        unit="s")
    series = pd.Series(instants).dt.tz_convert(zone).copy()
    series[rng.random(rows) < 0.15] = pd.NaT
    return series


def kinds_frame(rows=ROWS, seed=5, shift=0):
    rng = np.random.default_rng(seed)
    return pd.DataFrame({
        "count": with_gaps(rng.integers(0, 9 + shift, rows), "Int64", rng),
        "small": with_gaps(rng.integers(-3, 4, rows), "Int8", rng),
        "huge": with_gaps(np.array([2**64 - 1 - k % 7 for k in range(rows)], dtype=np.uint64), "UInt64", rng),
        "ratio": with_gaps(rng.normal(shift, 1.0, rows), "Float64", rng),
        "ratio32": with_gaps(rng.choice([0.1, 0.5, 2.0], rows), "Float32", rng),
        "flag": with_gaps(rng.random(rows) < 0.4 + 0.2 * shift, "boolean", rng),
        "when": zoned(rows, rng, shift_hours=shift * 300),
        "x": rng.normal(0.0, 1.0, rows),
    })


def row_sum(frame):
    """The checksum written out in Python: each row's cells as pandas' objects write them."""
    import hashlib

    total = 0
    for row in frame.astype(object).itertuples(index=False):
        text = "|".join(str(value) for value in row)
        total += int(hashlib.md5(text.encode()).hexdigest(), 16)
    return total % 2**128


class TestChecksums:
    @pytest.mark.parametrize("dtype", NULLABLE)
    def test_each_nullable_kind_writes_its_cells_as_pandas_does(self, dtype):
        rng = np.random.default_rng(1)
        values = rng.random(ROWS) < 0.5 if dtype == "boolean" else rng.integers(0, 100, ROWS)
        frame = pd.DataFrame({"a": with_gaps(values, dtype, rng), "f": rng.random(ROWS), "i": rng.integers(0, 5, ROWS)})
        assert hash_pandas_df(frame) == row_sum(frame)
        assert hash_pandas_df(frame.iloc[::3]) == row_sum(frame.iloc[::3])

    @pytest.mark.parametrize("zone", ["Europe/Paris", "UTC", "America/St_Johns", "Asia/Kolkata"])
    def test_zoned_date_times_write_their_local_time_and_offset(self, zone):
        rng = np.random.default_rng(2)
        frame = pd.DataFrame({"t": zoned(ROWS, rng, zone), "i": rng.integers(0, 5, ROWS)})
        frame["us"] = frame["t"].astype(f"datetime64[us, {zone}]")
        assert hash_pandas_df(frame) == row_sum(frame)

    def test_a_frame_of_every_kind_writes_its_rows_as_pandas_does(self):
        frame = kinds_frame()
        assert hash_pandas_df(frame) == row_sum(frame)


CONDITIONS = [
    "`count` == 4", "`count` != 4", "`count` > 3", "not `count` > 3", "`count` > 3 or `x` > 0", "`small` <= -1",
    "`huge` == 18446744073709551615", "`ratio` > 0", "`ratio` != 0.5", "`ratio32` == 0.1", "`flag` == True",
    "`flag` != 0", "`count` < `small`", "`count` == 'x'", "`when` > '2024-04-01'",
]


@pytest.mark.parametrize("make", ["built", "given"])
def test_conditions_select_what_they_select_on_the_segments_frame(make):
    def dataset():
        frame = kinds_frame().assign(label=np.arange(ROWS) % 2)
        if make == "built":
            return SimpleDatasetBuilder.dataset(frame, label="label", train_valid_test_splits=(0.6, 0.2, 0.2))
        features = frame.drop(columns="label")
        return SimplePandasDataset(x_train=features, y_train=frame["label"], target_name="label",
                                   feature_names=list(features.columns), categorical_features=["flag"],
                                   continuous_features=[c for c in features.columns if c not in ("flag", "when")],
                                   date_features=["when"])

    def outcome(data, segment, condition):
        try:
            return data.get_eval(segment, condition).tolist()
        except Exception as error:  # noqa: BLE001 - the error's type is the outcome
            return type(error)

    native, on_frames = dataset(), dataset()
    on_frames._x_train = on_frames._x_train  # a replaced part is read as a frame from then on
    for segment in (DatasetSegment.ALL, DatasetSegment.TRAINING):
        for condition in CONDITIONS:
            assert outcome(native, segment, condition) == outcome(on_frames, segment, condition), (segment, condition)


def given_dataset(frame, name):
    categorical = ["flag", "small"]
    return SimplePandasDataset(x_train=frame, y_train=pd.Series(np.arange(len(frame)) % 2, name="y"),
                               feature_names=list(frame.columns), categorical_features=categorical,
                               continuous_features=[c for c in frame.columns if c not in categorical], target_name="y",
                               name=name)


class Snapshot:
    def __init__(self, dataset, comparison_dataset=None):
        self.dataset = dataset
        self.comparison_dataset = comparison_dataset
        self.significant_features = []
        self.model = None
        self.bias_params = None
        self.id = "snapshot"


def same_value(a, b):
    return (a is None and b is None) or (a is not None and b is not None and (a == b or (math.isnan(a) and math.isnan(b))))


def as_numpy(frame):
    """The same values in NumPy's types: nullable numbers as float64 with NaN, zoned date-times
    as naive UTC instants."""
    columns = {}
    for name, column in frame.items():
        if isinstance(column.dtype, pd.DatetimeTZDtype):
            columns[name] = column.dt.tz_convert(None)
        elif isinstance(column.dtype, pd.api.extensions.ExtensionDtype):
            columns[name] = column.astype("float64")
        else:
            columns[name] = column
    return pd.DataFrame(columns)


def test_drift_measures_equal_those_of_the_same_values_in_numpy_types():
    import logging

    frames = kinds_frame(3000, 1, 0), kinds_frame(2500, 2, 1)
    features = list(frames[0].columns)

    def measured(base, comparison):
        snapshot = Snapshot(given_dataset(base, "reference"), given_dataset(comparison, "current"))
        computed = drift_module.calculate_drift_measures(snapshot=snapshot, features=features,
                                                         drift_functions=DRIFT_MEASURES,
                                                         log=logging.getLogger("nullable"))
        return {(name, m): computed[name][m].value for name in features for m in computed[name]}

    typed = measured(*frames)
    numpy_typed = measured(*(as_numpy(frame) for frame in frames))
    assert list(typed) == list(numpy_typed)
    for key, value in typed.items():
        assert same_value(value, numpy_typed[key]) or value == pytest.approx(numpy_typed[key], rel=1e-12), key


class ColumnByColumn(SimplePandasDataset):
    """The dataset profiled column by column from each column's values (a replaced profile)."""

    def get_feature_profile(self, afeature, feature_vals, atype, condition=None):
        return super().get_feature_profile(afeature, pd.Series(feature_vals, dtype=self._dtypes[afeature]), atype,
                                           condition=condition)


@pytest.mark.parametrize("group_by", [None, "flag", "small"])
def test_profiles_equal_the_column_by_column_profiles(group_by):
    frame = kinds_frame(600, 3)
    parts = dict(x_train=frame, y_train=pd.Series(np.arange(len(frame)) % 2, name="y"),
                 feature_names=list(frame.columns), categorical_features=["flag", "small"],
                 continuous_features=[c for c in frame.columns if c not in ("flag", "small", "when")],
                 date_features=["when"], target_name="y")
    oracle = ColumnByColumn(**parts)
    oracle._dtypes = {**frame.dtypes.to_dict(), "y": np.dtype(int)}

    def fields(profile):
        return [{k: (None if isinstance(v, float) and math.isnan(v) else v) for k, v in vars(p).items()}
                if hasattr(p, "__dict__") else repr(p) for p in profile.feature_profiles]

    assert fields(SimplePandasDataset(**parts).generate_data_profile(group_by)) == fields(
        oracle.generate_data_profile(group_by))


def test_histograms_count_the_present_values_as_pandas_does():
    frame = kinds_frame(800, 4)
    dataset = given_dataset(frame, "histograms")
    for name in ("count", "small", "flag"):
        labels, counts = dataset.histogram(name, 10)
        present = frame[name].dropna()
        assert sum(counts) == len(present), name
        expected = present.value_counts(sort=False)
        if name != "flag":
            assert dict(zip(labels, counts)) == {str(k): v for k, v in expected.items()}, name


def test_missing_and_sparse_cells_are_pandas_counts():
    frame = kinds_frame(500, 6)
    snapshot = Snapshot(given_dataset(frame, "quality"))
    fractions = MissingDataScan.calculate_missing_data_statistics(snapshot)
    for name in frame.columns:
        assert fractions[name] == pytest.approx(frame[name].isna().mean()), name
    cells = frame.assign(y=np.arange(len(frame)) % 2)
    empty_or_zero = sum(int((cells[c].isna() | (cells[c].astype(object) == 0)).sum()) for c in cells.columns)
    assert SparsityScan.calculate_sparsity_density(snapshot=snapshot) == pytest.approx(
        empty_or_zero / cells.size)
