"""Tables a user writes to Parquet and reads back with `read_parquet(..., dtype_backend="pyarrow")`:
pandas' months (`period[M]`, which pyarrow keeps as an extension type of its own), decimal
amounts, waiting times with gaps (durations), opening times (times of day) and codes held as
bytes. Each such table is built and scanned as the same table in pandas' own dtypes is (the
months as periods, Decimal, datetime.time and bytes objects, timedelta64 with NaT): the same
kinds, the same findings with the same values, on a planted pair (months, amounts and waits
moved in the comparison) and a clean control of one generator; the scans are read back by a
second process. A nested type has no single value a cell and is refused with a sentence; a CSV
file of zoned date-times (two offsets from UTC, summer and winter) is fingerprinted as instants."""

import datetime
import decimal
import io
import warnings

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.builders.simple_dataset_builder import DatasetError

from project_records import check_read_back_in_another_process, snapshots_made_once
from scan_plants import run, shown

ROWS = 1000
GAPS = 50  # waits missing in every table


def shop(seed, planted):
    """A shop's orders in pandas' own dtypes; planted: months a year later, amounts 3 higher and
    waits an hour longer."""
    rng = np.random.default_rng(seed)
    months = pd.period_range("2021-01", periods=36, freq="M")
    wait = pd.to_timedelta(rng.integers(5, 120, ROWS) + (60 if planted else 0), unit="min").to_series()
    wait.iloc[rng.choice(ROWS, GAPS, replace=False)] = pd.NaT
    return pd.DataFrame({
        "month": months[rng.integers(0, 24, ROWS) + (12 if planted else 0)],
        "amount": [decimal.Decimal(f"{v:.2f}") for v in rng.normal(20.0 + (3.0 if planted else 0.0), 2.0, ROWS)],
        "wait": wait.to_numpy(),
        "opened": [datetime.time(int(h)) for h in rng.integers(8, 12, ROWS)],
        "code": [c.encode() for c in rng.choice(["a1", "b2", "c3"], ROWS)],
        "x": rng.normal(0.0, 1.0, ROWS),
        "bought": rng.integers(0, 2, ROWS),
    })


def through_parquet(frame, folder, name):
    path = folder / f"{name}.parquet"
    frame.to_parquet(path)
    return pd.read_parquet(path, dtype_backend="pyarrow")


OPERATIONS = ["scan_drift_metrics", "scan_missing_data", "scan_data_issues", "scan_outliers",
              "unknown_missing_categories_scan", "scan_fingerprints"]
ARGUMENTS = {"scan_missing_data": {"threshold": 0.02}, "scan_fingerprints": {"other": "other"}}


@pytest.fixture(scope="module")
def snapshots(tmp_path_factory):
    folder = tmp_path_factory.mktemp("files")

    def make(project, reader, planted):
        base, other = shop(0, False), shop(1, planted)
        if reader == "parquet":
            base, other = (through_parquet(f, folder, f"{n} {planted}") for f, n in ((base, "base"), (other, "other")))
            assert all(isinstance(dtype, pd.ArrowDtype) for dtype in base.dtypes)
        pair = [SimpleDatasetBuilder.dataset(features=f, label="bought", name=f"{reader} {n}")
                for f, n in ((base, "base"), (other, "other"))]
        key = f"{reader} {'planted' if planted else 'clean'}"
        return {"pair": project.snapshots.create(name=f"{key} pair", model=None, dataset=pair[0],
                                                 comparison_dataset=pair[1]),
                "other": project.snapshots.create(name=f"{key} other", model=None, dataset=pair[1])}

    with snapshots_made_once(tmp_path_factory.mktemp("library"), "arrow types from files", make) as of:
        yield of


def findings(issues):
    value = "measure_value" if "measure_value" in issues.columns else "metric_value"
    return sorted((row["name"], str(row["feature"]), None if pd.isna(row[value]) else round(float(row[value]), 9))
                  for _, row in issues.iterrows())


def test_the_columns_read_from_parquet_take_the_kinds_and_values_of_their_pandas_dtypes(snapshots):
    parquet, own = (snapshots(reader, True)["pair"].dataset for reader in ("parquet", "pandas"))
    for kinds in ("categorical_features", "continuous_features", "feature_names"):
        assert getattr(parquet, kinds) == getattr(own, kinds), kinds
    assert {"month", "opened", "code"} <= set(own.categorical_features)
    assert {"amount", "wait"} <= set(own.continuous_features)
    for dataset in (parquet, own):
        wait = dataset.feature("wait")
        # The gaps stay missing; every wait present is its nanoseconds, none below zero.
        assert wait.isna().sum() == GAPS and wait.min() >= 5 * 60 * 10**9, wait.describe()
        assert isinstance(dataset.feature("month").dtype, pd.PeriodDtype)


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("planted", [False, True], ids=["clean", "planted"])
def test_scans_of_tables_read_from_parquet_find_what_they_find_in_pandas_dtypes(snapshots, operation, planted):
    found = {reader: run(snapshots(reader, planted), "pair", operation, ARGUMENTS.get(operation, {}))[1]
             for reader in ("parquet", "pandas")}
    assert findings(found["parquet"]) == findings(found["pandas"]), (shown(found["parquet"]), shown(found["pandas"]))
    named = set(found["pandas"]["feature"].astype(str))
    if operation == "scan_drift_metrics":
        assert named == ({"month", "amount", "wait"} if planted else set()), shown(found["pandas"])
    if operation == "scan_missing_data":
        # Both tables hold the waits' gaps: 50 of 1,000 rows, above the 0.02 asked.
        assert named == {"wait"}, shown(found["pandas"])
        assert set(found["pandas"]["measure_value"].round(9)) == {GAPS / ROWS}
    if operation == "scan_outliers":
        assert named == set(), shown(found["pandas"])


def test_a_second_process_reads_the_scans_of_a_pair_read_from_parquet_as_they_were_answered(snapshots):
    cases = [(operation, "pair", ARGUMENTS.get(operation, {}), None) for operation in OPERATIONS]
    check_read_back_in_another_process("arrow types from files", snapshots("parquet", True), cases, run)


@pytest.mark.parametrize("arrow_type, cell", [
    (pa.list_(pa.int64()), [1, 2]),
    (pa.struct([("street", pa.string()), ("number", pa.int32())]), {"street": "Main", "number": 4}),
    (pa.map_(pa.string(), pa.int64()), [("a", 1)]),
], ids=["list", "struct", "map"])
@pytest.mark.parametrize("made", ["built", "made directly"])
def test_a_nested_arrow_column_is_refused_with_a_sentence_naming_it_and_its_type(arrow_type, cell, made):
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset

    frame = pd.DataFrame({"x": np.arange(40.0), "bought": np.arange(40) % 2,
                          "tags": pd.array([cell, None] * 20, dtype=pd.ArrowDtype(arrow_type))})
    with pytest.raises(DatasetError) as refused:
        if made == "built":
            SimpleDatasetBuilder.dataset(features=frame, label="bought")
        else:
            SimplePandasDataset(x_train=frame.drop(columns="bought"), y_train=frame["bought"], target_name="bought",
                                feature_names=["x", "tags"], continuous_features=["x"], categorical_features=["tags"])
    message = str(refused.value)
    assert "'tags'" in message and f"{arrow_type}[pyarrow]" in message and "give each row one value" in message


def zoned_visits(seed, planted):
    """Visits at Paris times, across the change to summer time, written to CSV and read back
    with pyarrow: their texts carry +01:00 or +02:00. Planted: the visits 60 days later."""
    rng = np.random.default_rng(seed)
    start = pd.Timestamp("2024-02-01", tz="Europe/Paris") + pd.Timedelta(days=60 if planted else 0)
    frame = pd.DataFrame({"when": start + pd.to_timedelta(rng.integers(0, 24 * 120, ROWS), unit="h"),
                          "x": rng.normal(0.0, 1.0, ROWS), "bought": rng.integers(0, 2, ROWS)})
    return pd.read_csv(io.StringIO(frame.to_csv(index=False)), dtype_backend="pyarrow")


def test_the_fingerprints_of_zoned_date_time_texts_compare_their_instants(snapshots):
    from pellar_navlet.core.projects import open as open_project

    project = open_project("arrow types from files")
    found = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        base = SimpleDatasetBuilder.dataset(features=zoned_visits(0, False), label="bought")
        assert set(base.feature("when").str.slice(-6).dropna()) == {"+01:00", "+02:00"}
        first = project.snapshots.create(name="zoned visits", dataset=base, model=None)
        for planted in (False, True):
            other = SimpleDatasetBuilder.dataset(features=zoned_visits(1, planted), label="bought")
            second = project.snapshots.create(name=f"zoned visits {planted}", dataset=other, model=None)
            _, found[planted], aggregates = first.scan_fingerprints(second)
    assert found[False].empty, shown(found[False])
    assert set(found[True]["feature"]) == {"when"}, shown(found[True])


def test_a_dataset_made_directly_of_columns_read_from_parquet_is_scanned_as_one_in_pandas_dtypes(snapshots):
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset
    from pellar_navlet.core.projects import open as open_project

    project = open_project("arrow types from files")
    made = {}
    for reader in ("parquet", "pandas"):
        datasets = []
        for planted in (False, True):
            frame = shop(int(planted), planted)[["amount", "wait", "x", "bought"]]
            frame["day"] = pd.Timestamp("2024-01-01") + pd.to_timedelta(np.arange(ROWS) % 300 + 90 * planted, unit="D")
            frame["day"] = frame["day"].dt.date
            if reader == "parquet":
                frame = pd.read_parquet(io.BytesIO(frame.to_parquet()), dtype_backend="pyarrow")
            datasets.append(SimplePandasDataset(
                x_train=frame.drop(columns="bought"), y_train=frame["bought"], target_name="bought",
                feature_names=["amount", "wait", "x", "day"], continuous_features=["amount", "wait", "x", "day"]))
        made[reader] = project.snapshots.create(name=f"made directly {reader}", model=None, dataset=datasets[0],
                                                comparison_dataset=datasets[1])
    for operation in ("scan_drift_metrics", "scan_missing_data"):
        found = {reader: run({"pair": snapshot}, "pair", operation, ARGUMENTS.get(operation, {}))[1]
                 for reader, snapshot in made.items()}
        assert findings(found["parquet"]) == findings(found["pandas"]), (shown(found["parquet"]), shown(found["pandas"]))
        if operation == "scan_drift_metrics":
            assert {"amount", "day"} <= set(found["pandas"]["feature"]), shown(found["pandas"])
