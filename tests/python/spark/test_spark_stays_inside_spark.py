"""On a frame far larger than the session's 16 MB result limit, every operation that is not a contract
collect runs: only aggregates come back to the driver."""

import pytest
from pyspark.sql import functions as F

from pellar_navlet.core.datasets import DatasetSegment
from pellar_navlet.spark.datasets import SimpleSparkDataset
from pellar_navlet.spark.datasets.utils import (computeNumericHistogram, computeNumericHistogram2,
                                                 guess_cont_cat_col, hash_df)

pytestmark = pytest.mark.spark

ROWS = 3 * 10**6


def large(spark, shift):
    return spark.range(ROWS).select(
        (F.col("id") % 97).alias("n"), (F.col("id") * 0.5 + shift).alias("x.v"),
        F.concat(F.lit("t"), (F.col("id") % 1000).cast("string")).alias("s"), (F.col("id") % 2).alias("y"))


def test_a_large_dataset_answers_under_the_result_limit(spark):
    assert spark.conf.get("spark.driver.maxResultSize") == "16m"
    frame = large(spark, 0.0)
    assert hash_df(frame) != 0
    edges, counts = computeNumericHistogram(frame, "x.v", 10)
    assert sum(counts) == ROWS and len(edges) == 11
    assert sum(computeNumericHistogram2(frame, "n", 97, 0, 97)[1]) == ROWS
    assert guess_cont_cat_col(frame) == (["n", "s", "y"], ["x.v"])
    kinds = dict(feature_names=["n", "x.v", "s"], categorical_features=["n", "s"], continuous_features=["x.v"],
                 target_name="y")
    dataset = SimpleSparkDataset(training_data=frame, **kinds)
    other = SimpleSparkDataset(training_data=large(spark, 1.0), **kinds)
    assert dataset.number_of_samples == ROWS
    assert dataset.filter_count("`x.v` > 100.0 and `s` != 't1'", DatasetSegment.TRAINING) > 0
    assert dataset.feature_max("x.v") == (ROWS - 1) * 0.5 and dataset.mean("n") > 0
    assert len(dataset.quantiles("x.v", [0.25, 0.5, 0.75])) == 3 and dataset.median("x.v") > 0
    assert dataset.histogram("x.v")[1] and dataset.histogram("n")[0][:3] == ["0", "1", "2"]
    assert dataset.get_feature_categories("n")[-1] == 96
    assert len(dataset.generate_data_profile().feature_profiles) == 4
    assert not dataset.compare_feature(other, "x.v") and dataset.compare_feature(other, "n")
    # A row check streams its rows; here few rows break the ordering.
    violations = list(dataset.check_column_ordering_violations("x.v", "n"))
    assert 0 < len(violations) < 200 and violations[-1][0] == len(violations) - 1
