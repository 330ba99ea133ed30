"""The Spark implementation of the dataset interface."""

from pellar_navlet._native.spark.datasets.base_spark_dataset import BaseSparkDatasetMixin

__all__ = ["BaseSparkDatasetMixin"]
