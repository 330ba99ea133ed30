"""The model wrappers."""

from pellar_navlet.core.models.model import (
    BaseModel,
    DefaultLogisticRegression,
    DefaultRandomForestClassifier,
    Model,
    PrecalculatedModel,
)

__all__ = [
    "BaseModel",
    "DefaultLogisticRegression",
    "DefaultRandomForestClassifier",
    "Model",
    "PrecalculatedModel",
]
