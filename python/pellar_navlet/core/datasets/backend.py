"""The data backends that implement datasets."""

from pellar_navlet._native.core.datasets.backend import DataBackend

__all__ = ["DataBackend"]
