"""Interpreters of mined rules and anomaly-test results."""

from pellar_navlet.engine.anomaly_detection.interpreters.interpreters import RuleInterpreter

__all__ = ["RuleInterpreter"]
