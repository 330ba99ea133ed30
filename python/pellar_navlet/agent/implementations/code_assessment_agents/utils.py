"""Utility functions for code assessment agents."""

from pellar_navlet._native.agent.implementations.code_assessment_agents import batch_code

__all__ = ["batch_code"]
