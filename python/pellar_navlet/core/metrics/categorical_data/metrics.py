"""The categorical-data family: categories of a comparison sample that the base sample lacks."""

from pellar_navlet._native.core.metrics.categorical_data import (  # noqa: F401  (the registries and lookups users reach here)
    CATEGORICAL_DATA_METRICS_REGISTRY,
    CategoricalDataMetric,
    categorical_data_metric,
    get_proxy_metric_handler,
    missing_categories,
    proxy_categorical_data_metric,
    register_categorical_data_metric,
    reset_metric_registry,
    with_handler,
    __CATEGORICAL_DATA_METRIC_HANDLER_REGISTRY,
    __final_metric_counts,
)

__all__ = [
    "CATEGORICAL_DATA_METRICS_REGISTRY",
    "CategoricalDataMetric",
    "categorical_data_metric",
    "get_proxy_metric_handler",
    "missing_categories",
    "proxy_categorical_data_metric",
    "register_categorical_data_metric",
    "reset_metric_registry",
    "with_handler",
]
