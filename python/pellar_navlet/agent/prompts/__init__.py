"""Prompt texts: the prompt kinds and the packaged system prompts."""

from pellar_navlet._native.agent.prompts import Prompt, PydanticPrompt, get_prompt

__all__ = ["Prompt", "PydanticPrompt", "get_prompt"]
