"""The agents of each LLM vendor and their providers."""

from pellar_navlet._native.agent.implementations.pydantic_agent import PydanticCodeFixAgentProvider

__all__ = ["PydanticCodeFixAgentProvider"]
