"""The recommender metric family."""

from pellar_navlet.core.metrics.recommender.metrics import (
    RECOMMENDER_METRICS_REGISTRY,
    RecommenderMetric,
    proxy_recommender_metric,
    recommender_metric,
    register_recommender_metric,
    reset_recommender_metric_registry,
)

__all__ = [
    "RECOMMENDER_METRICS_REGISTRY",
    "RecommenderMetric",
    "proxy_recommender_metric",
    "recommender_metric",
    "register_recommender_metric",
    "reset_recommender_metric_registry",
]
