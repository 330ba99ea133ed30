"""The logic-rule test."""

from pellar_navlet._native.engine.implementations.pellar_tests.native.data_patterns_logic import PandasLogicTest

__all__ = ["PandasLogicTest"]
