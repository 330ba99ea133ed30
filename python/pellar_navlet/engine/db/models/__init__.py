"""The record classes of the engine database, one per table."""

from pellar_navlet._native.engine.db.models import (
    Base,
    Config,
    Migration,
    ModelTestLogs,
    SchemaVersion,
    TelemetryEvent,
)

__all__ = ["Base", "Config", "Migration", "ModelTestLogs", "SchemaVersion", "TelemetryEvent"]
