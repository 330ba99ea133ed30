"""The precalculated Spark model and model predictions on Spark frames."""

from pellar_navlet._native.spark.models.model import SparkPrecalculatedModel
from pellar_navlet._native.spark.plugin import load_models as _load

predictions_from_sklearn = _load()

__all__ = ["SparkPrecalculatedModel", "predictions_from_sklearn"]
