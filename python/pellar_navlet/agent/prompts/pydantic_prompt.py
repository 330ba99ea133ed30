"""The code-fix user prompt."""

from pellar_navlet._native.agent.prompts import PydanticPrompt

__all__ = ["PydanticPrompt"]
