"""What a user waits for when building a Spark dataset and taking its snapshot, in Spark jobs: every
split's checksum comes from one job, the kinds are guessed once, and the charted number columns cost
one job for the extremes of them all and one each for its counts (a second for the buckets of a
column of many whole values), with the values the one-split builds and pandas give."""

import numpy as np
import pandas as pd
import pytest
from pyspark.sql import functions as F

from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDataset, SimpleSparkDatasetBuilder
from pellar_navlet.spark.datasets.utils import guess_cont_cat_col
from spark_jobs import jobs_run, runs_no_job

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
        # columns in the builder's order), and one for the distinct rows: ages of 18 to 400
        # repeat on some of the 200 rows, which copied records would explain in an id.
        (lambda: SimpleSparkDatasetBuilder.from_spark_dataframe(frames[0], target_feature="churned").build(), 4, {}),
    ]
    for build, expected, checksums in cases:
        dataset, jobs = jobs_run(spark, build)
        assert jobs == expected
        assert {key: dataset.checksum[key] for key in checksums} == checksums


def test_the_builds_hash_job_counted_the_rows_of_the_union_and_of_every_split(spark, frames):
    cases = [(dict(training_data=frames[0]), [200, 0, 0]),
             (dict(training_data=frames[0], validation_data=frames[1], testing_data=frames[2]), [200, 200, 200]),
             (dict(validation_data=frames[1].limit(7), testing_data=frames[2]), [0, 7, 200])]
    members = ["number_of_training_samples", "number_of_validation_samples", "number_of_testing_samples"]
    for splits, rows in cases:
        dataset = SimpleSparkDataset(feature_names=NAMES, **KINDS, **splits)
        counted, none = runs_no_job(spark, lambda: [dataset.number_of_samples] + [getattr(dataset, m) for m in members])
        assert none and counted == [sum(rows)] + rows, (splits, counted)
        # A dataset filtered from it counts its own rows.
        child = dataset.filter("`grade` <= 2")
        expected = [frame.filter("grade <= 2").count() for frame in (dataset._training_data, dataset._validation_data,
                                                                     dataset._testing_data)]
        assert [child.number_of_samples] + [getattr(child, m) for m in members] == [sum(expected)] + expected


def test_a_guessing_build_guesses_the_target_with_the_features(spark, frames):
    for frame in (frames[0], frames[0].withColumn("churned", F.col("churned") * 1000 + F.col("age"))):
        dataset = SimpleSparkDatasetBuilder.from_spark_dataframe(frame, target_feature="churned").build()
        categorical, _ = guess_cont_cat_col(frame)
        assert dataset.categorical_features == tuple(name for name in categorical if name != "churned")
        assert dataset.target_categorical == (len(guess_cont_cat_col(frame.select("churned"))[0]) > 0)


def test_a_snapshot_charts_the_number_columns_in_one_job_for_their_extremes_and_one_or_two_each(spark, library_file, frames):
    numbers = [name for name in NAMES if name != "city"]
    dataset = SimpleSparkDataset(training_data=frames[0].drop("city"), feature_names=numbers, **{
        **KINDS, "categorical_features": []})
    project = open_project("jobs")
    _, jobs = jobs_run(spark, lambda: project.snapshots.create(name="jobs", dataset=dataset, model=None))
    # The extremes of every number column in one job; then income: buckets; age (more than
    # 100 whole values): the probe of its values and buckets; grade and churned: counts per value.
    assert jobs == 1 + 1 + 2 + 1 + 1
    rows = frames[0].toPandas()
    for name in ("grade", "churned"):
        labels, counts = dataset.histogram(name)
        assert dict(zip(labels, counts)) == {str(k): int(n) for k, n in rows[name].value_counts().sort_index().items()}
    for name in ("income", "age"):
        labels, counts = dataset.histogram(name)
        assert len(counts) == 15 and sum(counts) == len(rows)


def test_the_histogram_bounds_come_once_a_dataset_and_only_from_its_own_rows(spark, frames):
    dataset = one_split(frames[0])
    # The first number column asked measures the extremes of them all; each later one counts alone.
    _, first = jobs_run(spark, lambda: dataset.histogram("grade"))
    later = [jobs_run(spark, lambda: dataset.histogram(name))[1] for name in ("income", "age", "churned")]
    assert (first, later) == (2, [1, 2, 1])
    rows = frames[0].toPandas()
    # The profile, its distinct counts included, is one job.
    profiled = one_split(frames[0])
    profile, profile_jobs = jobs_run(spark, profiled.generate_data_profile)
    assert profile_jobs == 1
    # (a number column's distinct values are its rows, a text column's its distinct values)
    assert {p.feature: p.distinct_values for p in profile.feature_profiles if p.feature in ("grade", "city")} == {
        "grade": len(rows), "city": rows.city.nunique()}
    for child, kept in ((dataset.filter("`income` > 3000"), rows[rows.income > 3000]),
                        (dataset.filter("`grade` <= 2"), rows[rows.grade <= 2])):
        labels, counts = child.histogram("income")
        cut = pd.cut(kept.income, 15, include_lowest=True).value_counts(sort=False)
        assert sum(counts) == len(kept) and counts == cut.tolist()
        assert labels == [str(round(float(interval.left), 2)) for interval in cut.index]
        # The child's ages: a bucket per value where few enough, else buckets between its own extremes.
        labels, counts = child.histogram("age")
        assert sum(counts) == len(kept) and float(labels[0]) == kept.age.min()
        labels, counts = child.histogram("grade")
        assert dict(zip(labels, counts)) == {str(k): int(n) for k, n in kept.grade.value_counts().sort_index().items()}


@pytest.mark.parametrize("values, schema, expected", [
    (["b", "a", "c", "a", None, "c", "d"], "v string", (["a", "c", "b", "d"], [2, 2, 1, 1])),
    ([True, False, None, False, True, True], "v boolean", (["True", "False"], [3, 2])),
    (["2021-01-02", "2021-01-01", "2021-01-02", None, "2020-12-31"], "v string",
     (["2021-01-02", "2020-12-31", "2021-01-01"], [2, 1, 1])),
])
def test_a_text_columns_histogram_is_one_job_most_frequent_first_then_in_value_order(spark, values, schema,
                                                                                     expected):
    frame = spark.createDataFrame([(v, 0) for v in values], schema + ", y long")
    dataset = SimpleSparkDataset(training_data=frame, feature_names=["v"], categorical_features=["v"],
                                 continuous_features=[], target_name="y")
    histogram, jobs = jobs_run(spark, lambda: dataset.histogram("v"))
    assert (histogram, jobs) == (expected, 1)
    counted = pd.Series([v for v in values if v is not None]).value_counts()
    assert dict(zip(*histogram)) == {str(k): int(n) for k, n in counted.items()}
