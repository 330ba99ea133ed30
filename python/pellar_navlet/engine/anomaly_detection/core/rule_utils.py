"""Niaarm Rules Utility functions."""

from pellar_navlet._native.engine.anomaly_detection.core.rule_utils import (
    feature_to_logical_str,
    rule_to_logical_expression,
)

__all__ = ["feature_to_logical_str", "rule_to_logical_expression"]
