"""A new user's road through the Spark plug-in beside pandas: an ordinary customers table (texts,
dates and date-times, whole numbers with gaps, pandas' nullable Int64 and boolean, a categorical
column, amounts with gaps) made into Spark frames as a user makes them (`createDataFrame` of the
pandas frame, a Parquet file, a CSV file read with `inferSchema`), the pandas datasets built from
the same rows (the CSV read back by pandas), one snapshot pair of each, and every data-quality and
drift scan that runs on Spark.

Clean pair: two random halves of one table. Planted pair: the same halves with, in the base, a
column 95% empty, extreme amounts and duplicated rows, and, in the comparison, spend shifted by a
standard deviation, two cities the base never had and more churn; the sparsity scan reads a copy of
the base with nearly every cell empty. The road's modules (test_spark_user_road*.py) take the
sources between them; each makes its own snapshots, once a source."""

import warnings

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.spark.datasets import SimpleSparkDatasetBuilder
from scan_plants import CASES, run, shown

ROWS = 3000
NAMES = {"label": "churned", "number": "spend", "text": "city"}
CITIES = ["paris", "lyon", "nice", "lille", "brest"]
# The plants' scans that run on Spark datasets of a snapshot pair (no model, no pandas-only scan).
SPARK_CASES = [case for case in CASES if case[0] in {
    "scan_drift_metrics", "scan_target_drift_metrics", "scan_data_issues", "scan_sparsity", "scan_outliers",
    "scan_missing_data", "unknown_missing_categories_scan", "scan_categorical_data_metrics", "scan_duplicate_rows"}]


def sourced(sources):
    return [pytest.param(source, *case, id=f"{case[0]}-{source}") for source in sources for case in SPARK_CASES]


def customers(rows=ROWS, seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "city": rng.choice(CITIES, rows).astype(object),
        "signup": pd.Timestamp("2022-01-01") + pd.to_timedelta(rng.integers(0, 300, rows), unit="D"),
        "last_seen": pd.Timestamp("2023-01-01") + pd.to_timedelta(rng.integers(0, 10**7, rows), unit="s"),
        "visits": rng.integers(0, 400, rows).astype(float),
        "tier": pd.array(rng.integers(1, 4, rows), dtype="Int64"),
        "member": pd.array(rng.random(rows) < 0.4, dtype="boolean"),
        "plan": pd.Categorical(rng.choice(["basic", "plus", "pro"], rows)),
        "spend": rng.normal(50.0, 10.0, rows).round(2),
        "amount": rng.normal(100.0, 5.0, rows).round(2),
        "notes": rng.normal(10.0, 1.0, rows).round(3),
    })
    for name, share in (("visits", 0.05), ("tier", 0.05), ("member", 0.05), ("spend", 0.03)):
        frame.loc[rng.random(rows) < share, name] = pd.NA if name in ("tier", "member") else np.nan
    frame["churned"] = (rng.random(rows) < 0.3).astype(int)
    return frame


def halves(frame):
    order = np.random.default_rng(2).permutation(len(frame))
    middle = len(frame) // 2
    return frame.iloc[order[:middle]].reset_index(drop=True), frame.iloc[order[middle:]].reset_index(drop=True)


def planted_base(frame):
    rng = np.random.default_rng(5)
    base = frame.copy()
    rows = len(base)
    base.loc[rng.random(rows) < 0.95, "notes"] = np.nan
    base.loc[rng.choice(rows, rows // 100, replace=False), "amount"] = 5000.0
    # Duplicates among the rows without gaps: a row with a missing cell is no duplicate.
    complete = np.flatnonzero(base.notna().all(axis=1).to_numpy())
    copies = rng.choice(complete, 2 * (rows // 200), replace=False)
    base.iloc[copies[1::2]] = base.iloc[copies[::2]].to_numpy()
    return base.astype(frame.dtypes.to_dict())


def planted_comparison(frame):
    rng = np.random.default_rng(6)
    other = frame.copy()
    other["spend"] = other.spend + 10.0
    new = rng.random(len(other)) < 0.1
    other.loc[new, "city"] = rng.choice(["atlantis", "avalon"], new.sum())
    other.loc[rng.random(len(other)) < 0.3, "churned"] = 1
    return other


def sparse(frame):
    rng = np.random.default_rng(11)
    emptied = frame.copy()
    for column in emptied.columns.drop("churned"):
        emptied.loc[rng.random(len(emptied)) < 0.99, column] = None
    return emptied


def spark_frame(spark, frame, source, folder, name):
    if source == "frame":
        return spark.createDataFrame(frame)
    path = folder / f"{name}.{source}"
    if source == "parquet":
        # Spark reads microseconds: pandas' nanoseconds are refused ("Illegal Parquet type").
        frame.to_parquet(path, coerce_timestamps="us")
        return spark.read.parquet(str(path))
    frame.to_csv(path, index=False)
    return spark.read.csv(str(path), header=True, inferSchema=True)


def pandas_frame(frame, source, folder, name):
    # A CSV is the same file for both: pandas reads the one Spark read.
    if source != "csv":
        return frame
    return pd.read_csv(folder / f"{name}.csv", parse_dates=["signup", "last_seen"])


def make_snapshots(spark, project, folder, source, planted):
    first, second = halves(customers())
    sides = {"base": planted_base(first) if planted else first,
             "comparison": planted_comparison(second) if planted else second}
    if planted:
        sides["sparse"] = sparse(sides["base"])
    key = f"{source} {'planted' if planted else 'clean'}"
    made = {}
    for kind in ("spark", "pandas"):
        data = {}
        for side, frame in sides.items():
            name = f"{key} {side}".replace(" ", "-")
            if kind == "spark":
                data[side] = SimpleSparkDatasetBuilder.datasets(
                    training_features=spark_frame(spark, frame, source, folder, name), label="churned", name=name)
            else:
                data[side] = SimpleDatasetBuilder.datasets(
                    training_features=pandas_frame(frame, source, folder, name), label="churned", name=name)
        pair = project.snapshots.create(name=f"{key} {kind} pair", dataset=data["base"],
                                        comparison_dataset=data["comparison"], model=None)
        sparse_snapshot = (project.snapshots.create(name=f"{key} {kind} sparse", dataset=data["sparse"], model=None)
                           if planted else pair)
        made[kind] = {"pair": pair, "sparse": sparse_snapshot}
    return made


def snapshot_maker(spark, project, folder):
    """A way to make (once each) the pandas and Spark snapshots of a source, clean or planted, in
    `project`, the source's files written into `folder`."""
    made = {}

    def of(source, planted):
        if (source, planted) not in made:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                made[source, planted] = make_snapshots(spark, project, folder, source, planted)
        return made[source, planted]

    return of


def answered(operation, issues, aggregates):
    """The issues and aggregate counts a user compares; drift distances to the two decimals the
    backends share (their bin widths differ in the fourth). The data-issue comparison counts as
    tested each backend's own features (on pandas with the date features, on Spark without)."""
    values = issues.measure_value.astype(float).round(2).fillna(-1.0) if "measure_value" in issues else []
    found = sorted(zip(issues.name, issues.feature.astype(str), map(str, issues.value), values))
    tested = aggregates.total_issues_tested if operation != "scan_data_issues" else [None] * len(aggregates)
    return found, sorted(zip(aggregates.name, tested, aggregates.issues_found))


def same_kinds_guessed(made):
    """Both backends' builders guess the same kinds for the base of a planted pair, the dates among them."""
    kinds = {kind: {name: sorted(getattr(made[kind]["pair"].dataset, name))
                    for name in ("categorical_features", "continuous_features", "date_feature_names")}
             for kind in made}
    assert kinds["spark"] == kinds["pandas"]
    assert kinds["spark"]["date_feature_names"] == ["last_seen", "signup"]


def clean_pair_finds_nothing(made, operation, snapshot, arguments):
    found = {kind: run(made[kind], snapshot, operation, arguments)[1:] for kind in made}
    assert found["spark"][0].empty, shown(found["spark"][0])
    assert answered(operation, *found["spark"]) == answered(operation, *found["pandas"])


def planted_pair_names_its_plant(made, operation, snapshot, arguments, plant):
    found = {kind: run(made[kind], snapshot, operation, arguments)[1:] for kind in made}
    assert plant(found["spark"][0], NAMES), shown(found["spark"][0])
    assert answered(operation, *found["spark"]) == answered(operation, *found["pandas"])
