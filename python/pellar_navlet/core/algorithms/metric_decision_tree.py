"""The segment tree of model metrics."""

from pellar_navlet._native.core.algorithms.metric_decision_tree import PellarMetricDecisionTree

__all__ = ["PellarMetricDecisionTree"]
