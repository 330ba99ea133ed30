"""The accuracy metric family."""

from pellar_navlet.core.metrics.accuracy.metrics import (
    ACCURACY_METRICS_REGISTRY,
    AccuracyMetric,
    accuracy,
    accuracy_metric,
    proxy_accuracy_metric,
    reset_accuracy_metric_registry,
    true_neg_rate,
    true_pos_rate,
)

__all__ = [
    "ACCURACY_METRICS_REGISTRY",
    "AccuracyMetric",
    "accuracy",
    "accuracy_metric",
    "proxy_accuracy_metric",
    "true_neg_rate",
    "true_pos_rate",
    "reset_accuracy_metric_registry",
]
