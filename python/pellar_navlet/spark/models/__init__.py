"""Predictions for Spark frames: the precalculated Spark model and the "predictions" handler."""

from pellar_navlet.spark.models.model import SparkPrecalculatedModel, predictions_from_sklearn

__all__ = ["SparkPrecalculatedModel", "predictions_from_sklearn"]
