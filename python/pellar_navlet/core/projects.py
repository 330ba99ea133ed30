"""Define user facing project API"""

from pellar_navlet.core import db as _db  # noqa: F401  (binds the database handlers to the events)
from pellar_navlet._native.core.projects import Project, get_all_projects, open

__all__ = ["open", "get_all_projects"]
