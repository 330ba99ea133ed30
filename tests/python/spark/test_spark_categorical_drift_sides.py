"""The feature drift root-cause scan of Spark datasets whose score feature is a text column with
gaps: the tree counts the categories of all candidate sides of a node at once, and finds the
segments, issues and values it finds when every side is measured by the histogram handler on its
own."""

import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDataset

from spark_jobs import jobs_run

pytestmark = [pytest.mark.spark,
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]

CITIES = np.array(["lyon", "nice", "oslo", "rome"], dtype=object)


@pytest.fixture
def project(library_file):
    return open_project("categorical drift sides")


def dataset(spark, seed, planted, name):
    rng = np.random.default_rng(seed)
    n = 300
    # Few distinct values of the split features: few candidate sides to measure one by one.
    amount = (rng.normal(100, 15, n) / 10).round() * 10
    age = rng.choice([20.0, 40.0, 60.0], n)
    city = rng.choice(CITIES, n)
    if planted:
        # The richest rows move to one city; another city appears only there.
        rich = amount > 115
        city[rich] = np.where(rng.random(rich.sum()) < 0.7, "oslo", "turku")
    city[rng.random(n) < 0.08] = None
    frame = pd.DataFrame({"city": city, "amount": amount, "age": age, "t": np.zeros(n, dtype="int64")})
    rows = spark.createDataFrame(frame, "city string, amount double, age double, t long")
    return SimpleSparkDataset(training_data=rows, target_name="t", feature_names=["city", "amount", "age"],
                              categorical_features=["city"], continuous_features=["amount", "age"], name=name)


def scanned(snapshot):
    return snapshot.scan_drift_metrics_rca(features=["city"], drift_measures=["psi", "jensen_shannon"],
                                           max_tree_depth=1)


def each_side_alone(build):
    """`build()` with the Spark histogram handler behind a wrapper of the user's: the tree then
    measures every candidate side through the handler, one side after another."""
    from pellar_navlet.core.calculation_handlers import register_histogram_handler
    from pellar_navlet.spark.calculation_handlers import SparkClassicDataFrame, SparkDataFrame, spark_histogram_handler

    calls = []

    def wrapped(*arguments, **options):
        calls.append(options.get("is_categorical"))
        return spark_histogram_handler(*arguments, **options)

    for frame_class in (SparkClassicDataFrame, SparkDataFrame):
        register_histogram_handler(frame_class, wrapped)
    try:
        return build(), calls
    finally:
        for frame_class in (SparkClassicDataFrame, SparkDataFrame):
            register_histogram_handler(frame_class, spark_histogram_handler)


def same_frames(first, second):
    """Equal frames: the same columns and rows, numbers within 1e-12."""
    assert list(first.columns) == list(second.columns)
    assert len(first) == len(second)
    for column in first.columns:
        for a, b in zip(first[column], second[column]):
            if isinstance(a, float) and isinstance(b, float):
                assert (math.isnan(a) and math.isnan(b)) or abs(a - b) <= 1e-12, (column, a, b)
            else:
                assert a == b or (pd.isna(a) and pd.isna(b)), (column, a, b)


@pytest.mark.parametrize("planted", [True, False], ids=["planted", "clean"])
def test_categorical_sides_counted_at_once_find_what_each_side_alone_finds(spark, project, planted):
    snapshot = project.snapshots.create(name=f"city {planted}", dataset=dataset(spark, 3, False, "reference"),
                                        comparison_dataset=dataset(spark, 4, planted, "current"), model=None)
    together, together_jobs = jobs_run(spark, lambda: scanned(snapshot))
    (apart, calls), apart_jobs = jobs_run(spark, lambda: each_side_alone(lambda: scanned(snapshot)))

    for got, expected in zip(together, apart):
        same_frames(got, expected)
    # The wrapper saw the categorical shares of every side measured; the tree's own batch ran
    # far fewer jobs.
    assert calls and all(calls)
    assert together_jobs * 3 < apart_jobs, (together_jobs, apart_jobs)

    segments, issues, _ = together
    above = issues[issues["name"] == "feature_drift_RCA_above_threshold"]
    if planted:
        assert not above.empty
    else:
        assert above.empty
