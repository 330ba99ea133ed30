"""The segment tree of feature drift."""

from pellar_navlet._native.core.algorithms.drift_decision_tree import PellarDriftDecisionTree

__all__ = ["PellarDriftDecisionTree"]
