"""Decisions per chain, step and metric from the raw results of a chain analysis."""

from pellar_navlet._native.engine.rca.data_diff import DetailedComparisonLogic

__all__ = ["DetailedComparisonLogic"]
