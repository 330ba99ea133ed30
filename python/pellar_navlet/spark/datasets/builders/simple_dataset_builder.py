"""The builder of plain Spark datasets and the Spark builders' error."""

from pellar_navlet._native.spark.datasets.builders.simple_dataset_builder import DatasetError, SimpleSparkDatasetBuilder

__all__ = ["DatasetError", "SimpleSparkDatasetBuilder"]
