"""Datasets and the configuration they were stored with."""

from pellar_navlet._native.core.db.models.data import Data, DataConfig

__all__ = ["Data", "DataConfig"]
