"""The code-assessment agents: a script reviewed batch by batch into one report."""

from pellar_navlet._native.agent.implementations.code_assessment_agents import (
    AbstractBaseCodeLoopingAgent,
    GoogleCodeLoopingAgent,
    OpenAICodeLoopingAgent,
)

__all__ = ["AbstractBaseCodeLoopingAgent", "GoogleCodeLoopingAgent", "OpenAICodeLoopingAgent"]
