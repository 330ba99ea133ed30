"""Tree nodes, the base decision tree and the configured base tree of the segment engine."""

from pellar_navlet._native.core.algorithms.abstract_decision_tree import (
    BaseDecisionTree,
    PellarBaseDecisionTree,
    TreeNode,
)

__all__ = ["TreeNode", "BaseDecisionTree", "PellarBaseDecisionTree"]
