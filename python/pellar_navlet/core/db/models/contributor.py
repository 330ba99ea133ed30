"""Users' access to projects."""

from pellar_navlet._native.core.db.models.contributor import Contributor

__all__ = ["Contributor"]
