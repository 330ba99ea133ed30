"""Spark datasets of an ordinary table (dates, texts with gaps, booleans, whole numbers) as a new user
builds them with the builders: the snapshot stores its histograms for another process to read, and the
categorical-data scan answers in Spark what it answers on the same rows as pandas."""

import json
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDatasetBuilder

pytestmark = pytest.mark.spark

READ_BACK = """
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
print(json.dumps([json.loads(summary) for (summary,) in db.execute("SELECT summary FROM chartsubmission ORDER BY rowid")]))
"""


def customers(rows, seed, regions, top_grade):
    rng = np.random.default_rng(seed)
    region = rng.choice(regions, rows).astype(object)
    region[rng.random(rows) < 0.1] = None
    return pd.DataFrame({
        "signup": pd.Timestamp("2021-03-01") + pd.to_timedelta(rng.integers(0, 40, rows), unit="D"),
        "region": region,
        "grade": rng.integers(1, top_grade + 1, rows),
        "active": rng.random(rows) < 0.5,
        "spend": rng.normal(50.0, 10.0, rows),
        "churned": rng.integers(0, 2, rows),
    })


def both(spark, frame, name, **kinds):
    return {"pandas": SimpleDatasetBuilder.dataset(features=frame, label="churned", name=f"{name}-pandas", **kinds),
            "spark": SimpleSparkDatasetBuilder.dataset(features=spark.createDataFrame(frame), label="churned",
                                                       name=f"{name}-spark", **kinds)}


def stored_summaries(library_file):
    out = subprocess.run([sys.executable, "-c", READ_BACK, str(library_file)], capture_output=True, text=True,
                         check=True).stdout
    return json.loads(out)


def test_a_spark_snapshot_of_dates_stores_the_histograms_of_the_pandas_one(spark, library_file):
    frame = customers(300, 1, ["north", "south"], 3)
    project = open_project("dates")
    # Unnamed, the date is a date feature, which neither backend's snapshot charts (other rows:
    # the charts are stored once per table).
    for kind, dataset in both(spark, customers(300, 2, ["north", "south"], 3), "unnamed").items():
        project.snapshots.create(name=f"unnamed {kind}", dataset=dataset, model=None)
    # Named categorical, it is charted per day on both.
    for kind, dataset in both(spark, frame, "customers", cat_col=["signup", "region", "active"]).items():
        project.snapshots.create(name=kind, dataset=dataset, model=None)
    unnamed_pandas, unnamed_spark, on_pandas, on_spark = stored_summaries(library_file)
    assert "signup" not in unnamed_pandas and "signup" not in unnamed_spark
    assert dict(zip(*unnamed_spark["region"])) == dict(zip(*unnamed_pandas["region"]))
    # A date column is counted per day, each bucket labelled by the day as pandas writes it.
    days = frame["signup"].value_counts()
    assert dict(zip(*on_spark["signup"])) == {str(day): int(n) for day, n in days.items()}
    assert dict(zip(*on_spark["signup"])) == dict(zip(*on_pandas["signup"]))
    assert dict(zip(*on_spark["region"])) == dict(zip(*on_pandas["region"]))


@pytest.mark.parametrize("regions, top_grade, expected", [
    (["north", "south", "east", "west"], 5, {"region": 2}),
    (["north"], 3, {}),
])
def test_the_categorical_scan_of_spark_datasets_counts_what_the_pandas_scan_counts(spark, library_file, regions,
                                                                                  top_grade, expected):
    base, comparison = customers(400, 2, ["north", "south"], 3), customers(400, 3, regions, top_grade)
    found = {}
    project = open_project("categories")
    bases, comparisons = both(spark, base, "base"), both(spark, comparison, "comparison")
    for kind in ("pandas", "spark"):
        snapshot = project.snapshots.create(name=kind, dataset=bases[kind], comparison_dataset=comparisons[kind],
                                            model=None)
        _, issues, aggregates = snapshot.scan_categorical_data_metrics()
        found[kind] = (dict(zip(issues.feature, issues.metric_value)), aggregates["total_issues_tested"].tolist())
    assert found["spark"] == found["pandas"]
    assert found["spark"][0] == expected
