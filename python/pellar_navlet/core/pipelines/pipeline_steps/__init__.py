"""Helpers shared by the pipelines' steps."""
