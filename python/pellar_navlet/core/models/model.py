"""Model wrappers: a user's model, the default estimators and precomputed predictions."""

from pellar_navlet._native.core.models.model import (
    BaseModel,
    ClassifierProtocol,
    DefaultLogisticRegression,
    DefaultRandomForestClassifier,
    Model,
    PrecalculatedModel,
    ScorerProtocol,
)

__all__ = [
    "ClassifierProtocol",
    "ScorerProtocol",
    "BaseModel",
    "Model",
    "DefaultRandomForestClassifier",
    "DefaultLogisticRegression",
    "PrecalculatedModel",
]
