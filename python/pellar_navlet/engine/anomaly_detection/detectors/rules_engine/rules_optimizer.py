"""The rule engine's parameter optimizer: run-time and yield regressors and the parameter search."""

from pellar_navlet._native.engine.anomaly_detection.detectors.rules_engine.rules_optimizer import (
    ForestRegressor,
    RulesEngineParamOptimizer,
)

__all__ = ["ForestRegressor", "RulesEngineParamOptimizer"]
