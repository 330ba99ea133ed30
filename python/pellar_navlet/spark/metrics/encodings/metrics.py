"""Encodings metric calculations for spark dataframes."""

from pellar_navlet._native.spark.plugin import load_encoding_metrics as _load

spark_encoding_drift, spark_hypercube_iou = _load()
