"""The fingerprint scan as a new user runs it: snapshots of the packaged loans sample against a copy
with one column tripled, a sample, a column subset and per-group totals, stored in a SQLite file and read
back by a new process."""

import json
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from pellar_navlet.core import utils
from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.pipelines.fingerprint import compare_datasets, guess_table_relations
from pellar_navlet.core.projects import open as open_project

from project_records import rows

READ_BACK = """
import json
from pellar_navlet.core.projects import open as open_project
project = open_project("loans", create_if_missing=False)
out = {}
for snapshot in project.snapshots.get_all():
    out[snapshot.name] = [[s.type, s.status.value, [(g.name, g.volume) for g in s.segments],
                           sorted([i.issue, i.feature, i.metric] for i in s.issues),
                           sorted({a.issue_name for a in s.aggregates})]
                          for s in snapshot.get_all_scans()]
print(json.dumps(out))
"""


def dataset(frame):
    features = [c for c in frame.columns if c != "approved"]
    return SimplePandasDataset(x_train=frame[features], y_train=frame["approved"], feature_names=features,
                               target_name="approved", categorical_features=[c for c in features if c == "region"],
                               continuous_features=[c for c in features if c != "region"])


def test_fingerprint_scans_name_each_relation_and_read_back(library_file):
    loans = utils.load_sample("loans").reset_index(drop=True)
    project = open_project("loans")
    base = project.snapshots.create(name="base", dataset=dataset(loans), model=None)
    # Tripled: on 40 rows an income 20% higher is within the sampling error of two random samples.
    shifted = loans.assign(income=loans["income"] * 3)
    others = {
        "shifted": shifted,
        "sample": loans.iloc[::2].reset_index(drop=True),
        "subset": loans[["age", "region", "approved"]],
        "totals": loans.groupby("region", as_index=False)[["age", "income", "approved"]].sum(),
    }
    outputs = {}
    for name, frame in others.items():
        snapshot = project.snapshots.create(name=name, dataset=dataset(frame), model=None)
        outputs[name] = snapshot.scan_fingerprints(base, margin=0.9)
    relations = {name: sorted(set(output[2]["name"]) - {"Column types are different"})
                 for name, output in outputs.items()}
    assert relations == {"shifted": ["replica"], "sample": ["sample"], "subset": ["part"], "totals": ["pivot"]}
    segments, issues, _ = outputs["shifted"]
    assert segments["number_of_samples"].tolist() == [len(loans)]
    assert sorted(issues["metric"]) == ["max", "mean", "median", "min", "std", "sum"]
    assert set(issues["feature"]) == {"income"} and set(issues["name"]) == {"replica"}

    env = {**os.environ, "PELLAR_NAVLET_DSN": f"sqlite:///{library_file}", "PYTHONWARNINGS": "error"}
    done = subprocess.run([sys.executable, "-c", READ_BACK], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    back = json.loads(done.stdout)
    [shifted_scan] = back["shifted"]
    assert shifted_scan[:3] == ["DATA ISSUES", "completed", [["all", float(len(loans))]]]
    assert shifted_scan[3] == [["replica", "income", m] for m in ["max", "mean", "median", "min", "std", "sum"]]
    assert back["subset"][0][3] == [] and "part" in back["subset"][0][4]
    assert "pivot" in back["totals"][0][4] and back["sample"][0][2] == [["all", float(len(others["sample"]))]]
    assert len(rows(library_file, "issue")) == sum(len(output[1]) for output in outputs.values())

    grouped = loans.groupby(["region", "approved"]).sum()
    assert [m.grouping for m in guess_table_relations(loans, grouped)] == ["approved, region"]


def test_fingerprints_summarise_pandas_categoricals_as_categories(library_file):
    # A Categorical (ordered or not) has no mean, sum or, unordered, extremes: it is summarised
    # by its count, missing cells and distinct values, as a text column is.
    rng = np.random.default_rng(3)
    rows_ = 4000
    frame = pd.DataFrame({
        "plan": pd.Categorical(rng.choice(["basic", "plus", "gold"], rows_), categories=["basic", "plus", "gold"]),
        "grade": pd.Categorical(rng.choice(["low", "high"], rows_), categories=["low", "high"], ordered=True),
        "age": pd.array(rng.integers(18, 80, rows_), dtype="Int64"),
        "member": pd.array(rng.random(rows_) < 0.4, dtype="boolean"),
        "approved": rng.integers(0, 2, rows_),
    })
    frame.loc[rng.random(rows_) < 0.05, "age"] = pd.NA
    frame.loc[rng.random(rows_) < 0.02, "plan"] = np.nan
    changed = frame.copy()
    changed.loc[:199, "plan"] = np.nan
    changed.loc[:99, "grade"] = "high"
    project = open_project("categoricals")

    def snapshot(name, table):
        dataset = SimplePandasDataset(x_train=table.drop(columns="approved"), y_train=table["approved"],
                                      feature_names=["plan", "grade", "age", "member"], target_name="approved",
                                      categorical_features=["plan", "grade", "member"], continuous_features=["age"])
        return project.snapshots.create(name=name, dataset=dataset, model=None)

    base = snapshot("base", frame)
    _, issues, aggregates = snapshot("same", frame.copy()).scan_fingerprints(base)
    assert issues.empty
    categorical = aggregates[aggregates["features"].astype(str).str.contains("plan|grade")]
    assert set(categorical["metric"]) == {"count", "missing", "unique"}
    _, issues, _ = snapshot("changed", changed).scan_fingerprints(base)
    found = sorted(zip(issues["feature"], issues["metric"], issues["metric_value"]))
    # The issue holds the value the other snapshot's table has, as pandas counts it.
    assert found == [("plan", "missing", float(frame["plan"].isna().sum()))]


@pytest.mark.parametrize("unit", ["ns", "us", "ms", "s", "date32[pyarrow]"])
def test_random_halves_of_a_table_of_dates_are_replicas_whatever_the_dates_unit(unit):
    # Two random halves of one table: a date's spread is judged by chance on its nanoseconds,
    # whether the column counts time in nanoseconds, seconds or whole days (parquet's dates).
    rng = np.random.default_rng(5)
    days = pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 300, 3000), unit="D")
    column = (pd.array(days.date, dtype=pd.ArrowDtype(pa.date32())) if unit.startswith("date32")
              else days.astype(f"datetime64[{unit}]"))
    frame = pd.DataFrame({"day": column, "x": rng.normal(0, 1, 3000), "y": rng.integers(0, 2, 3000)})
    project = open_project("dated halves")
    halves = [project.snapshots.create(name=f"{unit} {i}", model=None,
                                       dataset=SimpleDatasetBuilder.dataset(features=half, label="y"))
              for i, half in enumerate((frame.iloc[:1500], frame.iloc[1500:]))]
    _, issues, aggregates = halves[0].scan_fingerprints(halves[1])
    assert set(aggregates["name"]) == {"replica"}
    assert issues[["feature", "metric"]].values.tolist() == []


def dated_halves(unit, shift_days, seed):
    # A table of dates over 300 days cut into two random halves, the second's dates moved by
    # `shift_days`, in the column's own unit (text dates included).
    rng = np.random.default_rng(seed)
    days = pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 300, 3000), unit="D")
    halves = []
    for i, rows in enumerate(np.split(rng.permutation(3000), 2)):
        moved = days[rows] + pd.Timedelta(days=shift_days if i == 1 else 0)
        column = (pd.array(moved.date, dtype=pd.ArrowDtype(pa.date32())) if unit == "date32[pyarrow]"
                  else moved.strftime("%Y-%m-%d").astype(object) if unit == "text"
                  else moved.astype(f"datetime64[{unit}]"))
        halves.append(pd.DataFrame({"day": column, "x": rng.normal(0, 1, 1500), "y": rng.integers(0, 2, 1500)}))
    return halves


@pytest.mark.parametrize("unit", ["ns", "us", "ms", "s", "date32[pyarrow]", "text"])
@pytest.mark.parametrize("shift_days", [0, 60])
def test_a_date_column_moved_by_two_months_is_found_and_random_halves_stay_clean(unit, shift_days):
    # A date's instants are judged within the margin of the column's own range, not of its
    # nanoseconds since 1970 (within 1% of those, a move of half a year would pass).
    halves = dated_halves(unit, shift_days, seed=8)
    expected = [] if shift_days == 0 else [("day", m) for m in ("max", "mean", "median", "min")]
    project = open_project("moved dates")
    first, second = (project.snapshots.create(name=f"{unit} {shift_days} {i}", model=None,
                                              dataset=SimpleDatasetBuilder.dataset(features=half, label="y"))
                     for i, half in enumerate(halves))
    _, issues, aggregates = second.scan_fingerprints(first)
    assert set(aggregates["name"]) == {"replica"}
    assert sorted(issues[["feature", "metric"]].itertuples(index=False, name=None)) == expected
    # The frames as the user holds them, compared directly.
    compared = compare_datasets(*halves, margin=0.99)
    assert compared.type.value == "replica"
    assert sorted((r.feature, r.metric) for r in compared.results if not r.passed) == expected


def store_sales(unit, seed):
    # Daily sales of eight stores over 120 days, each store missing about a tenth of its days,
    # with a holiday spike, cut into two random halves of its rows.
    rng = np.random.default_rng(seed)
    days = pd.date_range("2024-01-01", periods=120, freq="D")
    parts = []
    for store in range(8):
        kept = days[rng.random(120) > 0.1]
        amount = rng.gamma(2.0, 50.0, len(kept)).round(2) * np.where(kept == "2024-03-29", 5.0, 1.0)
        parts.append(pd.DataFrame({"store": f"s{store}", "day": kept, "amount": amount}))
    table = pd.concat(parts, ignore_index=True)
    table["day"] = (pd.array(table.day.dt.date, dtype=pd.ArrowDtype(pa.date32())) if unit == "date32[pyarrow]"
                    else table.day.dt.strftime("%Y-%m-%d").astype(object) if unit == "text"
                    else table.day.astype(f"datetime64[{unit}]"))
    order = rng.permutation(len(table))
    return table.iloc[order[::2]].reset_index(drop=True), table.iloc[order[1::2]].reset_index(drop=True)


def moved_store(frame, store, days):
    moved = frame.copy()
    rows = moved.store == store
    dates = pd.to_datetime(moved.loc[rows, "day"].astype(str)) + pd.Timedelta(days=days)
    moved["day"] = moved["day"].astype(object)
    moved.loc[rows, "day"] = dates.dt.strftime("%Y-%m-%d") if isinstance(frame.day.iloc[0], str) else list(dates)
    return moved.astype({"day": frame.day.dtype}) if not isinstance(frame.day.iloc[0], str) else moved


@pytest.mark.parametrize("unit", ["ns", "s", "date32[pyarrow]", "text"])
@pytest.mark.parametrize("shift_days", [0, 60])
def test_grouped_fingerprints_find_one_stores_dates_moved_and_pass_random_halves(unit, shift_days):
    # Compared store by store, a store's dates are instants judged within the margin of that
    # store's range of days (not of its nanoseconds since 1970, within 1% of which two months
    # pass) and every check is judged against chance on the store's own rows.
    expected = [] if shift_days == 0 else [("day", "s3", m) for m in ("max", "mean", "median", "min")]
    for seed in range(3):
        first, second = store_sales(unit, seed)
        second = moved_store(second, "s3", shift_days) if shift_days else second
        compared = compare_datasets(first, second, margin=0.99, grouping="store")
        failed = sorted((r.feature, r.group, r.metric) for r in compared.results if not r.passed)
        assert compared.type.value == "replica" and failed == expected, (seed, failed)


def test_a_grouped_fingerprint_scan_is_stored_and_read_back(library_file):
    first, second = store_sales("ns", 0)
    project = open_project("loans")
    snapshots = [project.snapshots.create(name=name, model=None, dataset=SimpleDatasetBuilder.dataset(
        features=frame.assign(y=np.arange(len(frame)) % 2), label="y"))
        for name, frame in (("stores", first), ("moved", moved_store(second, "s3", 60)))]
    _, issues, aggregates = snapshots[1].scan_fingerprints(snapshots[0], grouping="store")
    found = sorted(issues[["feature", "metric"]].itertuples(index=False, name=None))
    assert found == [("day", m) for m in ("max", "mean", "median", "min")]
    env = {**os.environ, "PELLAR_NAVLET_DSN": f"sqlite:///{library_file}", "PYTHONWARNINGS": "error"}
    done = subprocess.run([sys.executable, "-c", READ_BACK], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    [[kind, status, segments, issue_rows, names]] = json.loads(done.stdout)["moved"]
    assert (status, names) == ("completed", ["replica"])
    assert [tuple(row) for row in issue_rows] == [("replica", "day", metric) for _, metric in found]
