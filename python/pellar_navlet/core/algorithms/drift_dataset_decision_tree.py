"""The drift dataset tree: where one feature drifts between a base and a comparison dataset."""

from pellar_navlet._native.core.algorithms.drift_dataset_decision_tree import PellarDriftDecisionTree

__all__ = ["PellarDriftDecisionTree"]
