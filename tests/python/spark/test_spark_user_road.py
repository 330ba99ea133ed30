"""A new user's road through the Spark plug-in beside pandas: an ordinary customers table (texts,
dates and date-times, whole numbers with gaps, pandas' nullable Int64 and boolean, a categorical
column, amounts with gaps) made into Spark frames as a user makes them (`createDataFrame` of the
pandas frame, a Parquet file, a CSV file read with `inferSchema`), the pandas datasets built from
the same rows (the CSV read back by pandas), one snapshot pair of each, and every data-quality and
drift scan that runs on Spark.

Clean pair: two random halves of one table. Planted pair: the same halves with, in the base, a
column 95% empty, extreme amounts and duplicated rows, and, in the comparison, spend shifted by a
standard deviation, two cities the base never had and more churn; the sparsity scan reads a copy of
the base with nearly every cell empty. The clean pair finds nothing, the planted pair names each
plant, the Spark scan answers the pandas scan's issues and counts, and a second process reads the
stored issues of the Spark snapshot back from the library file as they were answered."""

import json
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDatasetBuilder
from scan_plants import CASES, run, shown

pytestmark = [pytest.mark.spark,
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]

ROWS = 3000
NAMES = {"label": "churned", "number": "spend", "text": "city"}
CITIES = ["paris", "lyon", "nice", "lille", "brest"]
# The plants' scans that run on Spark datasets of a snapshot pair (no model, no pandas-only scan).
SPARK_CASES = [case for case in CASES if case[0] in {
    "scan_drift_metrics", "scan_target_drift_metrics", "scan_data_issues", "scan_sparsity", "scan_outliers",
    "scan_missing_data", "unknown_missing_categories_scan", "scan_categorical_data_metrics", "scan_duplicate_rows"}]
SOURCES = ["frame", "parquet", "csv"]
# The clean control of the frames and of the file read most differently (the CSV).
CLEAN_SOURCES = ["frame", "csv"]


# What a CSV still sets apart: pandas reads a truth column with blanks as objects (Python bools
# and NaN), which the pandas builder guesses continuous, where Spark reads it as boolean, a
# category; the scans that count the continuous or the categorical features then differ.
CSV_TRUTH = "a truth column with blanks read by pandas.read_csv is guessed continuous by the pandas builder"
CSV_KNOWN = {"scan_outliers", "unknown_missing_categories_scan", "scan_categorical_data_metrics"}


def sourced(sources):
    return [pytest.param(source, *case, id=f"{case[0]}-{source}",
                         marks=pytest.mark.xfail(reason=CSV_TRUTH, strict=True)
                         if source == "csv" and case[0] in CSV_KNOWN else ())
            for source in sources for case in SPARK_CASES]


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


@pytest.fixture(scope="module")
def snapshots(spark, module_library, tmp_path_factory):
    project = open_project("user road")
    folder = tmp_path_factory.mktemp("files")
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


@pytest.mark.parametrize("source", [s if s != "csv" else pytest.param(s, marks=pytest.mark.xfail(
    reason=CSV_TRUTH, strict=True)) for s in SOURCES])
def test_both_backends_guess_the_same_kinds(snapshots, source):
    made = snapshots(source, True)
    kinds = {kind: {name: sorted(getattr(made[kind]["pair"].dataset, name))
                    for name in ("categorical_features", "continuous_features", "date_feature_names")}
             for kind in made}
    assert kinds["spark"] == kinds["pandas"]
    assert kinds["spark"]["date_feature_names"] == ["last_seen", "signup"]




@pytest.mark.parametrize("source, operation, snapshot, arguments, plant", sourced(CLEAN_SOURCES))
def test_a_clean_pair_has_no_finding_on_spark_as_on_pandas(snapshots, source, operation, snapshot, arguments,
                                                            plant):
    made = snapshots(source, False)
    found = {kind: run(made[kind], snapshot, operation, arguments)[1:] for kind in made}
    assert found["spark"][0].empty, shown(found["spark"][0])
    assert answered(operation, *found["spark"]) == answered(operation, *found["pandas"])


@pytest.mark.parametrize("source, operation, snapshot, arguments, plant", sourced(SOURCES))
def test_a_planted_pair_names_its_plant_on_spark_as_on_pandas(snapshots, source, operation, snapshot, arguments,
                                                              plant):
    made = snapshots(source, True)
    found = {kind: run(made[kind], snapshot, operation, arguments)[1:] for kind in made}
    assert plant(found["spark"][0], NAMES), shown(found["spark"][0])
    assert answered(operation, *found["spark"]) == answered(operation, *found["pandas"])


READ_BACK = """
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
rows = db.execute("SELECT s.name, i.issue, i.feature, i.measure_value FROM issue i JOIN scan s ON i.scan_id = s.id "
                  "JOIN snapshot p ON s.snapshot_id = p.id WHERE p.name = ? ORDER BY i.rowid", (sys.argv[2],))
print(json.dumps([list(row) for row in rows]))
"""


def test_a_second_process_reads_the_spark_scans_as_they_were_answered(snapshots, module_library):
    made = snapshots("frame", True)
    pair = made["spark"]["pair"]
    answers = []
    for operation in ("scan_missing_data", "scan_outliers", "scan_drift_metrics"):
        _, issues, _ = run(made["spark"], "pair", operation, {})
        answers += [(issue, str(feature)) for issue, feature in zip(issues.name, issues.feature)]
    out = subprocess.run([sys.executable, "-c", READ_BACK, str(module_library), pair.name], capture_output=True,
                         text=True, check=True).stdout
    stored = [(issue, feature) for _, issue, feature, _ in json.loads(out)]
    assert answers and set(answers) <= set(stored)


def test_two_runs_of_a_spark_scan_answer_the_same(snapshots):
    made = snapshots("frame", True)
    for operation in ("scan_drift_metrics", "unknown_missing_categories_scan", "scan_outliers"):
        first, second = (answered(operation, *run(made["spark"], "pair", operation, {})[1:]) for _ in range(2))
        assert first == second and first[0], operation
