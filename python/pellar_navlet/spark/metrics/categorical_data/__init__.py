"""Spark handlers of the categorical-data metrics."""

from pellar_navlet.spark.metrics.categorical_data.metrics import spark_missing_categories

__all__ = ["spark_missing_categories"]
