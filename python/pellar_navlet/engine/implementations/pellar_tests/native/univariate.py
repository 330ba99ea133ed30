"""The z-score outlier test."""

from pellar_navlet._native.engine.implementations.pellar_tests.native.univariate import ZScore

__all__ = ["ZScore"]
