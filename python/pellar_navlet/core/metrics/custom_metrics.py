"""Decorators that fit users' metric functions to the standard named arguments."""

from pellar_navlet._native.core.metrics.custom_metrics import (
    KeywordMapDecorator,
    KeywordMapFunction,
    actual_values,
    custom_metric,
    data_values,
    keyword_map_decorator_factory,
    negative_outcome,
    positive_outcome,
    prediction_values,
    privileged_class,
    protected_values,
    unprivileged_class,
)

__all__ = [
    "KeywordMapDecorator",
    "KeywordMapFunction",
    "actual_values",
    "custom_metric",
    "data_values",
    "keyword_map_decorator_factory",
    "negative_outcome",
    "positive_outcome",
    "prediction_values",
    "privileged_class",
    "protected_values",
    "unprivileged_class",
]
