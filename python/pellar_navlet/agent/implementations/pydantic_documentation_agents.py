"""The documentation agent of each vendor and the provider of the one documentation agent."""

from pellar_navlet._native.agent.implementations.pydantic_documentation_agents import (
    PydanticAnthropicDocumentationAgent,
    PydanticDocumentationAgentProvider,
    PydanticGoogleDocumentationAgent,
    PydanticOpenAIDocumentationAgent,
)

__all__ = [
    "PydanticAnthropicDocumentationAgent",
    "PydanticDocumentationAgentProvider",
    "PydanticGoogleDocumentationAgent",
    "PydanticOpenAIDocumentationAgent",
]
