"""Categorical-data metric calculations for spark dataframes."""

from pellar_navlet._native.spark.plugin import load_categorical_data_metrics as _load

(spark_missing_categories,) = _load()
