"""RCA configurations, their graph, and the test contexts of an RCA run."""

from pellar_navlet.engine.entities.rca_config.rca_config import (
    LineageTransitionOption,
    PellarDataset,
    PellarModel,
    PellarRCA,
    PellarRCATransitionOptions,
    PellarTestContext,
    PellarTests,
    RCAConfig,
    RCARecommenderConfig,
    TransitionCondition,
)

__all__ = [
    "PellarDataset",
    "PellarModel",
    "PellarRCA",
    "PellarRCATransitionOptions",
    "PellarTestContext",
    "PellarTests",
    "LineageTransitionOption",
    "RCAConfig",
    "RCARecommenderConfig",
    "TransitionCondition",
]
