"""Per-type calculation and histogram handler registries, and the default histogram handler."""

from pellar_navlet._native.core.calculation_handlers import (
    GENERIC_CALCULATION_HANDLERS,
    HISTOGRAM_CALCULATION_HANDLERS,
    default_histogram_handler,
    get_calculation_handler,
    get_histogram_calculator,
    proxy_calculation_for_type,
    register_histogram_handler,
    scale_range,
)

__all__ = [
    "GENERIC_CALCULATION_HANDLERS",
    "HISTOGRAM_CALCULATION_HANDLERS",
    "default_histogram_handler",
    "get_calculation_handler",
    "get_histogram_calculator",
    "proxy_calculation_for_type",
    "register_histogram_handler",
    "scale_range",
]
