"""The telemetry event record and its dashboard and database forms."""

from pellar_navlet._native.engine.telemetry.metrics import Event, Metric

__all__ = ["Event", "Metric"]
