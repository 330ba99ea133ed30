"""The packaged system prompts by name."""

from pellar_navlet._native.agent.prompts import get_prompt

__all__ = ["get_prompt"]
