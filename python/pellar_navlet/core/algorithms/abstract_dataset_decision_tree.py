"""Segment trees whose nodes are condition texts that the datasets evaluate."""

from pellar_navlet._native.core.algorithms.abstract_dataset_decision_tree import (
    BaseDecisionTree,
    PellarBaseDecisionTree,
    SplitMode,
    TreeNode,
)

__all__ = ["TreeNode", "SplitMode", "BaseDecisionTree", "PellarBaseDecisionTree"]
