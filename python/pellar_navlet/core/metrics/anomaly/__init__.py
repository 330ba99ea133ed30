"""The anomaly family: per-value outlier scores of a column."""

from pellar_navlet.core.metrics.anomaly.metrics import (
    ANOMALY_METRICS_REGISTRY,
    anomaly_metric,
    get_proxy_metric_handler,
    iqr,
    mad,
    proxy_anomaly_metric,
    reset_metric_registry,
    zscore,
)

__all__ = [
    "ANOMALY_METRICS_REGISTRY",
    "proxy_anomaly_metric",
    "get_proxy_metric_handler",
    "anomaly_metric",
    "zscore",
    "mad",
    "iqr",
    "reset_metric_registry",
]
