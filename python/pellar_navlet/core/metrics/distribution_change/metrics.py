"""The distribution-change metric family."""

from pellar_navlet._native.core.metrics.distribution_change import (  # noqa: F401  (the registries and lookups users reach here)
    DISTRIBUTION_CHANGE_METRICS_REGISTRY,
    DistributionChangeMetric,
    anderson_darling,
    distribution_change_metric,
    get_proxy_metric_handler,
    kolmogorov_smirnov,
    proxy_distribution_change_metric,
    register_distribution_change_metric,
    reset_metric_registry,
    __DISTRIBUTION_CHANGE_METRIC_HANDLER_REGISTRY,
    __final_metric_counts,
    _with_distribution_change_handler,
)

__all__ = [
    "DISTRIBUTION_CHANGE_METRICS_REGISTRY",
    "DistributionChangeMetric",
    "anderson_darling",
    "distribution_change_metric",
    "get_proxy_metric_handler",
    "kolmogorov_smirnov",
    "proxy_distribution_change_metric",
    "register_distribution_change_metric",
    "reset_metric_registry",
]
