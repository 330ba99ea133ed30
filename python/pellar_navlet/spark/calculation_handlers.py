"""Spark histogram and two-sample Kolmogorov-Smirnov handlers."""

from pellar_navlet._native.spark.plugin import load_calculation_handlers as _load

SparkClassicDataFrame, SparkDataFrame, spark_histogram_handler, spark_ks_2samp = _load()
SparkDataframe = SparkDataFrame

__all__ = ["spark_histogram_handler", "spark_ks_2samp"]
