"""The association-rule engine, its platform records and its strategies."""

from pellar_navlet._native.engine.anomaly_detection.core.wrapper_classes import (
    Dataset,
    EvolutionStrategy1p1,
    EvolutionStrategyML,
    EvolutionStrategyMp1,
    EvolutionStrategyMpL,
    Feature,
    MultiFractionRuleEngine,
    NiaARM,
    Rule,
    RuleEngine,
    _estimate_coverage,
    algorithm_mapping,
    filter_complete_coverage_attributes,
    simplify_rule,
)

__all__ = [
    "Dataset",
    "EvolutionStrategy1p1",
    "EvolutionStrategyML",
    "EvolutionStrategyMp1",
    "EvolutionStrategyMpL",
    "Feature",
    "MultiFractionRuleEngine",
    "NiaARM",
    "Rule",
    "RuleEngine",
    "_estimate_coverage",
    "algorithm_mapping",
    "filter_complete_coverage_attributes",
    "simplify_rule",
]
