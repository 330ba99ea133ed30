"""Persistent settings of the installation, as key-value rows."""

from pellar_navlet._native.core.db.models.config import Config

__all__ = ["Config"]
