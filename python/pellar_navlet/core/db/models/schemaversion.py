"""The legacy numbered schema marker."""

from pellar_navlet._native.core.db.models.schemaversion import SchemaVersion

__all__ = ["SchemaVersion"]
