"""The segment tree of concept drift."""

from pellar_navlet._native.core.algorithms.concept_drift_decision_tree import PellarConceptDriftDecisionTree

__all__ = ["PellarConceptDriftDecisionTree"]
