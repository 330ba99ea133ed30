"""Users of the library and the current user."""

from pellar_navlet._native.core.db.models.user import User

__all__ = ["User"]
