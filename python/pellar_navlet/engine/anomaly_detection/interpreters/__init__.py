"""Interpreters that turn mined rules and anomaly-test results into tests, findings and expectations."""

from pellar_navlet.engine.anomaly_detection.interpreters.interpreters import (
    CorrelationInterpreter,
    DateRangeInterpreter,
    MultivariateFeatureAnomalyInterpreter,
    NumericRangeInterpreter,
    RuleInterpreter,
    TypeDominanceInterpreter,
    UnivariateThresholdInterpreter,
)

__all__ = [
    "CorrelationInterpreter",
    "DateRangeInterpreter",
    "MultivariateFeatureAnomalyInterpreter",
    "NumericRangeInterpreter",
    "RuleInterpreter",
    "TypeDominanceInterpreter",
    "UnivariateThresholdInterpreter",
]
