"""The recommender metric family."""

from pellar_navlet._native.core.metrics.recommender import (  # noqa: F401  (the registries and lookups users reach here)
    RECOMMENDER_METRICS_REGISTRY,
    RecommenderMetric,
    get_proxy_metric_handler,
    proxy_recommender_metric,
    recommender_metric,
    register_recommender_metric,
    reset_recommender_metric_registry,
    __RECOMMENDATION_METRIC_HANDLER_REGISTRY,
    __final_metric_counts,
)

__all__ = [
    "RECOMMENDER_METRICS_REGISTRY",
    "RecommenderMetric",
    "get_proxy_metric_handler",
    "proxy_recommender_metric",
    "recommender_metric",
    "register_recommender_metric",
    "reset_recommender_metric_registry",
]
