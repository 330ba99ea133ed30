"""The registry of native tests: each test's name to its one shared instance."""

from pellar_navlet._native.engine.implementations.pellar_tests.pellar_test_mappings import PELLAR_TEST_MAPPING

__all__ = ["PELLAR_TEST_MAPPING"]
