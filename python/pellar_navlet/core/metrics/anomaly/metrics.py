"""The anomaly family: per-value outlier scores of a column."""

from pellar_navlet._native.core.metrics.anomaly import (  # noqa: F401  (the registries and lookups users reach here)
    ANOMALY_METRICS_REGISTRY,
    anomaly_metric,
    get_proxy_metric_handler,
    iqr,
    mad,
    proxy_anomaly_metric,
    reset_metric_registry,
    zscore,
    __ANOMALY_METRIC_HANDLER_REGISTRY,
    __final_metric_counts,
)

__all__ = [
    "ANOMALY_METRICS_REGISTRY",
    "anomaly_metric",
    "get_proxy_metric_handler",
    "iqr",
    "mad",
    "proxy_anomaly_metric",
    "reset_metric_registry",
    "zscore",
]
