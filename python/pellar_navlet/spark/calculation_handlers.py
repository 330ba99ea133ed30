"""Spark histogram and two-sample Kolmogorov-Smirnov handlers."""

from pellar_navlet._native.spark.plugin import calculation_helpers as _helpers
from pellar_navlet._native.spark.plugin import load_calculation_handlers as _load

SparkClassicDataFrame, SparkDataFrame, spark_histogram_handler, spark_ks_2samp = _load()
SparkDataframe = SparkDataFrame
computeNumericHistogram, scale_range, get_cdf = _helpers()

__all__ = ["spark_histogram_handler", "spark_ks_2samp", "computeNumericHistogram", "scale_range", "get_cdf"]
