"""The encodings (embeddings) metric family."""

from pellar_navlet._native.core.metrics.encodings import (  # noqa: F401  (the registries and lookups users reach here)
    ENCODING_METRICS_REGISTRY,
    EncodingMetric,
    encoding_drift,
    encoding_metric,
    get_proxy_metric_handler,
    hypercube_iou,
    proxy_encoding_metric,
    register_encoding_metric,
    reset_metric_registry,
    __ENCODING_METRIC_HANDLER_REGISTRY,
    __final_metric_counts,
    _with_encoding_handler,
)

__all__ = [
    "ENCODING_METRICS_REGISTRY",
    "EncodingMetric",
    "encoding_drift",
    "encoding_metric",
    "get_proxy_metric_handler",
    "hypercube_iou",
    "proxy_encoding_metric",
    "register_encoding_metric",
    "reset_metric_registry",
]
