"""Accuracy metric calculations for spark dataframes."""

from pellar_navlet._native.spark.plugin import load_accuracy_metrics as _load

spark_accuracy, spark_true_pos_rate, spark_true_neg_rate = _load()
