"""The abstract base class of interpreters."""

from pellar_navlet._native.engine.anomaly_detection.core.base_interpreter import BaseInterpreter

__all__ = ["BaseInterpreter"]
