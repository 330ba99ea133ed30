"""Test results and RCA results."""

from pellar_navlet.engine.entities.results.entity_test_result import EntityTestResult
from pellar_navlet.engine.entities.results.rca_result import RCAResults

__all__ = ["EntityTestResult", "RCAResults"]
