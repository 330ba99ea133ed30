"""The anomaly tests, the feature anomaly detectors and the rule post-processing functions."""

from pellar_navlet._native.engine.anomaly_detection.detectors.rules_engine.rules_helpers import (
    clean_rules,
    consolidate_broader_rules,
    is_antecedent_broader,
    is_consequent_broader,
    is_rule_broader,
    prune_redundant_rules,
)

__all__ = [
    "clean_rules",
    "consolidate_broader_rules",
    "is_antecedent_broader",
    "is_consequent_broader",
    "is_rule_broader",
    "prune_redundant_rules",
]
