"""Proxy, correlation and skew segment trees on the segment engine."""

from pellar_navlet._native.core.algorithms.bias_decision_trees import (
    PellarCorrelationDecisionTree,
    PellarProxyDecisionTree,
    PellarSkewDecisionTree,
)

__all__ = ["PellarProxyDecisionTree", "PellarCorrelationDecisionTree", "PellarSkewDecisionTree"]
