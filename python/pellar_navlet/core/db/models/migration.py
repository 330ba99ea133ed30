"""The record of the migration files applied to the database."""

from pellar_navlet._native.core.db.models.migration import Migration

__all__ = ["Migration"]
