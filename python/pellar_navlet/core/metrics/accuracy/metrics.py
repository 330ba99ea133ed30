"""The accuracy metric family."""

from pellar_navlet._native.core.metrics.accuracy import (  # noqa: F401  (the registries and lookups users reach here)
    ACCURACY_METRICS_REGISTRY,
    AccuracyMetric,
    accuracy,
    accuracy_metric,
    get_proxy_metric_handler,
    proxy_accuracy_metric,
    register_accuracy_metric,
    reset_accuracy_metric_registry,
    true_neg_rate,
    true_pos_rate,
    __ACCURACY_METRIC_HANDLER_REGISTRY,
    __final_metric_counts,
    _with_accuracy_handler,
)

__all__ = [
    "ACCURACY_METRICS_REGISTRY",
    "AccuracyMetric",
    "accuracy",
    "accuracy_metric",
    "get_proxy_metric_handler",
    "proxy_accuracy_metric",
    "register_accuracy_metric",
    "reset_accuracy_metric_registry",
    "true_neg_rate",
    "true_pos_rate",
]
