"""The base of the library's record classes, whose metadata holds the schema."""

from pellar_navlet._native.core.db.models.base import Base, MetaData, RelationList, Table

__all__ = ["Base", "MetaData", "RelationList", "Table"]
