"""The metric families: declaration and handler registration of the accuracy, bias, encodings, recommender and
time-series families."""

from pellar_navlet._native.core.metrics import (
    accuracy_metric,
    bias_metric,
    encoding_metric,
    proxy_accuracy_metric,
    proxy_bias_metric,
    proxy_encoding_metric,
    proxy_recommender_metric,
    proxy_timeseries_metric,
    recommender_metric,
    timeseries_metric,
)

__all__ = [
    "accuracy_metric",
    "bias_metric",
    "encoding_metric",
    "proxy_accuracy_metric",
    "proxy_bias_metric",
    "proxy_encoding_metric",
    "proxy_recommender_metric",
    "proxy_timeseries_metric",
    "recommender_metric",
    "timeseries_metric",
]
