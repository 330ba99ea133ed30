"""The metric dataset tree: where a model metric is worst on the validation rows of a dataset."""

from pellar_navlet._native.core.algorithms.metric_dataset_decision_tree import PellarMetricDecisionTree

__all__ = ["PellarMetricDecisionTree"]
