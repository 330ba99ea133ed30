"""The code-quality report that the assessment agents answer."""

from pellar_navlet._native.agent.implementations.code_assessment_agents import CodeReportOutput

__all__ = ["CodeReportOutput"]
