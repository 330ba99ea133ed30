"""Comparisons of a comparison data frame against a base data frame."""

from pellar_navlet._native.core.pipelines.data_issues_pipeline.utils import (
    categorical_feature_missing,
    categorical_feature_unrecognized,
    continuous_feature_above_base_max,
    continuous_feature_below_base_min,
    identical_values,
    missing_features,
    unknown_features,
)

__all__ = [
    "categorical_feature_missing",
    "categorical_feature_unrecognized",
    "continuous_feature_above_base_max",
    "continuous_feature_below_base_min",
    "identical_values",
    "missing_features",
    "unknown_features",
]
