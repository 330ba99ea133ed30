"""The bias exploratory-analysis pipeline."""

from pellar_navlet._native.core.pipelines.eda_pipeline import (
    _SQRT2,
    BiasEDAPipeline,
    GetEDASegmentsStep,
    calculate_hellinger_distance,
    calculate_subset_distance_dist,
    hellinger_distance,
)

__all__ = [
    "BiasEDAPipeline",
    "GetEDASegmentsStep",
    "_SQRT2",
    "calculate_hellinger_distance",
    "calculate_subset_distance_dist",
    "hellinger_distance",
]
