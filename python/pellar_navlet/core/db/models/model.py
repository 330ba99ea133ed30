"""Model record representing a users model"""

from pellar_navlet._native.core.db.models.model import Model

__all__ = ["Model"]
