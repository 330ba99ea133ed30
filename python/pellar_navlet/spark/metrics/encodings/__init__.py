"""Spark handlers of the encodings metrics."""

from pellar_navlet.spark.metrics.encodings.metrics import spark_encoding_drift, spark_hypercube_iou

__all__ = ["spark_hypercube_iou", "spark_encoding_drift"]
