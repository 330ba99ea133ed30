"""The rule interpreter and the interpreters of anomaly-test results."""

from pellar_navlet._native.engine.anomaly_detection.interpreters.interpreters import (
    BaseInterpreter,
    CorrelationInterpreter,
    DateRangeInterpreter,
    MissingValuesInterpreter,
    MultivariateFeatureAnomalyInterpreter,
    NumericRangeInterpreter,
    RuleInterpreter,
    TypeDominanceInterpreter,
    UnivariateThresholdInterpreter,
)

__all__ = [
    "BaseInterpreter",
    "RuleInterpreter",
    "NumericRangeInterpreter",
    "UnivariateThresholdInterpreter",
    "TypeDominanceInterpreter",
    "DateRangeInterpreter",
    "CorrelationInterpreter",
    "MultivariateFeatureAnomalyInterpreter",
    "MissingValuesInterpreter",
]
