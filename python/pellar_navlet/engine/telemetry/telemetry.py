"""The sender of a daemon run's usage events."""

from pellar_navlet._native.engine.telemetry.telemetry import Telemetry, logger

__all__ = ["Telemetry", "logger"]
