"""What a user waits for when building a Spark dataset and taking its snapshot, in Spark jobs: every
split's checksum comes from one job, the kinds are guessed once, and each charted number column costs
one job for its extremes and one for its counts (a third for the buckets of a column of many whole
values), with the values the one-split builds and pandas give."""

import numpy as np
import pandas as pd
import pytest
from pyspark.sql import functions as F

from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDataset, SimpleSparkDatasetBuilder
from pellar_navlet.spark.datasets.utils import guess_cont_cat_col
from spark_jobs import jobs_run

pytestmark = pytest.mark.spark

KINDS = dict(target_name="churned", categorical_features=["city"], continuous_features=["income", "age", "grade"])
NAMES = ["income", "city", "age", "grade"]


def table(rows, seed):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"income": rng.normal(3000.0, 500.0, rows).round(2),
                          "city": rng.choice(["lyon", "paris", "nice"], rows).astype(object),
                          "age": rng.integers(18, 400, rows),
                          "grade": rng.integers(1, 6, rows),
                          "churned": rng.integers(0, 2, rows)})
    frame.loc[rng.random(rows) < 0.05, "city"] = None
    return frame


@pytest.fixture(scope="module")
def frames(spark):
    return [spark.createDataFrame(table(200, seed)) for seed in (1, 2, 3)]


def one_split(frame):
    return SimpleSparkDataset(training_data=frame, feature_names=NAMES, **KINDS)


def test_a_build_hashes_every_split_in_one_job(spark, frames):
    own = [one_split(frame).checksum["training_data"] for frame in frames]
    cases = [
        (lambda: one_split(frames[0]), 1, {"training_data": own[0]}),
        (lambda: SimpleSparkDataset(training_data=frames[0], validation_data=frames[1], testing_data=frames[2],
                                    feature_names=NAMES, **KINDS), 1,
         {"training_data": own[0], "validation_data": own[1], "testing_data": own[2]}),
        # The kinds guessed in one job, the split counted in one and hashed in one (its
        # columns in the builder's order).
        (lambda: SimpleSparkDatasetBuilder.from_spark_dataframe(frames[0], target_feature="churned").build(), 3, {}),
    ]
    for build, expected, checksums in cases:
        dataset, jobs = jobs_run(spark, build)
        assert jobs == expected
        assert {key: dataset.checksum[key] for key in checksums} == checksums


def test_a_guessing_build_guesses_the_target_with_the_features(spark, frames):
    for frame in (frames[0], frames[0].withColumn("churned", F.col("churned") * 1000 + F.col("age"))):
        dataset = SimpleSparkDatasetBuilder.from_spark_dataframe(frame, target_feature="churned").build()
        categorical, _ = guess_cont_cat_col(frame)
        assert dataset.categorical_features == tuple(name for name in categorical if name != "churned")
        assert dataset.target_categorical == (len(guess_cont_cat_col(frame.select("churned"))[0]) > 0)


def test_a_snapshot_charts_each_number_column_in_two_or_three_jobs(spark, library_file, frames):
    numbers = [name for name in NAMES if name != "city"]
    dataset = SimpleSparkDataset(training_data=frames[0].drop("city"), feature_names=numbers, **{
        **KINDS, "categorical_features": []})
    project = open_project("jobs")
    _, jobs = jobs_run(spark, lambda: project.snapshots.create(name="jobs", dataset=dataset, model=None))
    # income: extremes and buckets; age (more than 100 whole values): extremes, the probe of
    # its values and buckets; grade and churned: extremes and counts per value.
    assert jobs == 2 + 3 + 2 + 2
    rows = frames[0].toPandas()
    for name in ("grade", "churned"):
        labels, counts = dataset.histogram(name)
        assert dict(zip(labels, counts)) == {str(k): int(n) for k, n in rows[name].value_counts().sort_index().items()}
    for name in ("income", "age"):
        labels, counts = dataset.histogram(name)
        assert len(counts) == 15 and sum(counts) == len(rows)
