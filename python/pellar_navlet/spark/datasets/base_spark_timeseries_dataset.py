"""The time-series dataset over a Spark frame."""

from pellar_navlet._native.spark.datasets.base_spark_timeseries_dataset import SparkTimeSeriesDataset

__all__ = ["SparkTimeSeriesDataset"]
