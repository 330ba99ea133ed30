"""The bias metric family."""

from pellar_navlet._native.core.metrics.bias import (  # noqa: F401  (the registries and lookups users reach here)
    BIAS_METRICS_REGISTRY,
    BiasMetric,
    NUMBER_OF_NEAREST_NEIGHBORS,
    bias_metric,
    demographic_parity,
    equal_odds_tnr,
    equal_odds_tpr,
    equal_opportunity,
    get_proxy_metric_handler,
    individual_fairness,
    individual_fairness_cf,
    proxy_bias_metric,
    register_bias_metric,
    reset_bias_metric_registry,
    __BIAS_METRIC_HANDLER_REGISTRY,
    __final_metric_counts,
    _with_bias_handler,
)

__all__ = [
    "BIAS_METRICS_REGISTRY",
    "BiasMetric",
    "NUMBER_OF_NEAREST_NEIGHBORS",
    "bias_metric",
    "demographic_parity",
    "equal_odds_tnr",
    "equal_odds_tpr",
    "equal_opportunity",
    "get_proxy_metric_handler",
    "individual_fairness",
    "individual_fairness_cf",
    "proxy_bias_metric",
    "register_bias_metric",
    "reset_bias_metric_registry",
]
