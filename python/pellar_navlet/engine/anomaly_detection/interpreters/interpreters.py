"""The rule interpreter and the interpreters of anomaly-test results."""

from pellar_navlet._native.engine.anomaly_detection.interpreters.interpreters import BaseInterpreter, RuleInterpreter

__all__ = ["BaseInterpreter", "RuleInterpreter"]
