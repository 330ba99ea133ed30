"""The time-series metric family."""

from pellar_navlet.core.metrics.timeseries.metrics import (
    TIMESERIES_METRICS_REGISTRY,
    TimeseriesMetric,
    get_proxy_metric_handler,
    proxy_timeseries_metric,
    register_timeseries_metric,
    reset_metric_registry,
    timeseries_metric,
)

__all__ = [
    "TIMESERIES_METRICS_REGISTRY",
    "proxy_timeseries_metric",
    "timeseries_metric",
    "TimeseriesMetric",
    "get_proxy_metric_handler",
    "register_timeseries_metric",
    "reset_metric_registry",
]
