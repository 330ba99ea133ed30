"""The code-fix agent of each vendor and the provider of the one code-fix agent."""

from pellar_navlet._native.agent.implementations.pydantic_agent import (
    PydanticAnthropicCodeFixAgent,
    PydanticCodeFixAgentProvider,
    PydanticGoogleCodeFixAgent,
    PydanticOpenAICodeFixAgent,
)

__all__ = [
    "PydanticAnthropicCodeFixAgent",
    "PydanticCodeFixAgentProvider",
    "PydanticGoogleCodeFixAgent",
    "PydanticOpenAICodeFixAgent",
]
