"""The EDA tree: segments whose target is distributed differently from the whole target."""

from pellar_navlet._native.core.algorithms.eda_decisiontree import (
    BaseEDADecisionTree,
    PellarBaseEDADecisionTree,
    PellarEDADecisionTree,
)

__all__ = ["BaseEDADecisionTree", "PellarBaseEDADecisionTree", "PellarEDADecisionTree"]
