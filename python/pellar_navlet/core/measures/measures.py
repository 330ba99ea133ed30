"""Correlation measures and their registry."""

from pellar_navlet._native.core.measures.measures import (
    CORRELATION_MEASURES,
    Measure,
    MeasureCallback,
    association,
    correlation_measure,
    cramersv,
    epsilonSquare,
    pearsons,
    pointbiserial,
    rankbiserial,
    spearmans,
)

__all__ = [
    "CORRELATION_MEASURES",
    "Measure",
    "MeasureCallback",
    "cramersv",
    "spearmans",
    "epsilonSquare",
    "pearsons",
    "pointbiserial",
    "rankbiserial",
]
