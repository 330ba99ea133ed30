"""The provider of the one code-assessment agent."""

from pellar_navlet._native.agent.implementations.code_assessment_agents import CodeAssessmentProvider

__all__ = ["CodeAssessmentProvider"]
