"""The pattern that a new record follows; the record package does not load it."""

from pellar_navlet._native.core.db.models.__template__ import Template

__all__ = ["Template"]
