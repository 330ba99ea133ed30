"""Handler dispatch of the metric families."""

from pellar_navlet._native.core.metrics.utils import (
    FloatFunctionOrNoneType,
    GetProxyHandlerType,
    HandlerDecorator,
    MetricFunction,
    _verify_kwargs_type,  # noqa: F401  (reached through the module)
    _verify_type,  # noqa: F401
    with_handler,
)

__all__ = ["FloatFunctionOrNoneType", "GetProxyHandlerType", "HandlerDecorator", "MetricFunction", "with_handler"]
