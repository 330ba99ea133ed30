"""The rule interpreter."""

from pellar_navlet._native.engine.anomaly_detection.interpreters.interpreters import RuleInterpreter

__all__ = ["RuleInterpreter"]
