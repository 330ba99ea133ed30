"""The looping code-assessment agent and its vendor classes."""

from pellar_navlet._native.agent.implementations.code_assessment_agents import (
    AbstractBaseCodeLoopingAgent,
    AnthropicCodeLoopingAgent,
    GoogleCodeLoopingAgent,
    OpenAICodeLoopingAgent,
)

__all__ = [
    "AbstractBaseCodeLoopingAgent",
    "AnthropicCodeLoopingAgent",
    "GoogleCodeLoopingAgent",
    "OpenAICodeLoopingAgent",
]
