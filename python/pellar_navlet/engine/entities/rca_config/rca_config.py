"""RCA plans, pool entries, graph edges and the test contexts of an RCA run."""

from pellar_navlet._native.engine.entities.rca_config.rca_config import (
    MIN_EDGE_COMPONENTS,
    LineageTransitionOption,
    PellarDataset,
    PellarModel,
    PellarRCA,
    PellarRCATransitionOptions,
    PellarTestContext,
    PellarTests,
    RCAConfig,
    RCAGraph,
    RCARecommenderConfig,
    TransitionCondition,
    get_datastate,
    process_edge,
)

__all__ = [
    "MIN_EDGE_COMPONENTS",
    "LineageTransitionOption",
    "PellarDataset",
    "PellarModel",
    "PellarRCA",
    "PellarRCATransitionOptions",
    "PellarTestContext",
    "PellarTests",
    "RCAConfig",
    "RCAGraph",
    "RCARecommenderConfig",
    "TransitionCondition",
    "get_datastate",
    "process_edge",
]
