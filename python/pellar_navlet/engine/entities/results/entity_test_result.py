"""The record of one test run and its wire form."""

from pellar_navlet._native.engine.entities.results.entity_test_result import EntityTestResult

__all__ = ["EntityTestResult"]
