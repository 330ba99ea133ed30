"""The builder of Spark datasets with a protected column."""

from pellar_navlet._native.spark.datasets.builders.bias_dataset_builder import BiasSparkDatasetBuilder

__all__ = ["BiasSparkDatasetBuilder"]
