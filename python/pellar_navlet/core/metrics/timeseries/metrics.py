"""The time-series metric family."""

from pellar_navlet._native.core.metrics.timeseries import (  # noqa: F401  (the registries and lookups users reach here)
    TIMESERIES_METRICS_REGISTRY,
    TimeseriesMetric,
    get_proxy_metric_handler,
    proxy_timeseries_metric,
    register_timeseries_metric,
    reset_metric_registry,
    timeseries_metric,
    __TIMESERIES_METRIC_HANDLER_REGISTRY,
    __final_metric_counts,
)

__all__ = [
    "TIMESERIES_METRICS_REGISTRY",
    "TimeseriesMetric",
    "get_proxy_metric_handler",
    "proxy_timeseries_metric",
    "register_timeseries_metric",
    "reset_metric_registry",
    "timeseries_metric",
]
