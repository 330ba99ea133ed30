"""Projects of the library."""

from pellar_navlet._native.core.db.models.project import Project

__all__ = ["Project"]
