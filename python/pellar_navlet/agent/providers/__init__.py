"""The providers of the agents that the chat and the daemon ask for."""

from pellar_navlet.agent.providers.providers import CodeAssessmentProvider

__all__ = ["CodeAssessmentProvider"]
