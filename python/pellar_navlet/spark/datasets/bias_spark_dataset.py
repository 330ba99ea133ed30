"""The Spark dataset with a protected column and its prediction cache."""

from pellar_navlet._native.spark.datasets.bias_spark_dataset import BiasSparkDataset, BiasSparkPredictionCache

__all__ = ["BiasSparkDataset", "BiasSparkPredictionCache"]
