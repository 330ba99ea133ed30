"""Utilities for loading and rendering prompt templates from YAML files."""

from pellar_navlet._native.agent.prompts.utils import AgentPrompts, PromptLoader, PromptStorage

__all__ = ["AgentPrompts", "PromptLoader", "PromptStorage"]
