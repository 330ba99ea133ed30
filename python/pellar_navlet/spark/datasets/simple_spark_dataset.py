"""The plain Spark dataset and its prediction cache."""

from pellar_navlet._native.spark.datasets.simple_spark_dataset import SimpleSparkDataset, SimpleSparkPredictionCache

__all__ = ["SimpleSparkDataset", "SimpleSparkPredictionCache"]
