"""Prompt files of the LLM agents."""
