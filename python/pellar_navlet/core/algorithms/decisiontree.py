"""The recursive bias trees: proxy, correlation and skew issue trees."""

from pellar_navlet._native.core.algorithms.decisiontree import (
    BaseDecisionTree,
    CorrelationIssueDecisionTree,
    PellarBaseDecisionTree,
    ProxyIssueDecisionTree,
    SkewIssueDecisionTree,
)

__all__ = [
    "BaseDecisionTree",
    "PellarBaseDecisionTree",
    "ProxyIssueDecisionTree",
    "CorrelationIssueDecisionTree",
    "SkewIssueDecisionTree",
]
