"""The interface through which the engine reports activity."""

from pellar_navlet._native.engine.telemetry.base_telemetry import BaseTelemetry

__all__ = ["BaseTelemetry"]
