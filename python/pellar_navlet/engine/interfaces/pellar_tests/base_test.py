"""The contract of a native data test."""

from pellar_navlet._native.engine.interfaces.pellar_tests.base_test import PellarV2Test

__all__ = ["PellarV2Test"]
