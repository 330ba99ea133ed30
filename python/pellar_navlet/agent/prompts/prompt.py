"""The abstract prompt text."""

from pellar_navlet._native.agent.prompts import Prompt

__all__ = ["Prompt"]
