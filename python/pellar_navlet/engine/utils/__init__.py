"""The engine's utilities."""

from pellar_navlet.engine.utils.semantic_version import PellarSemanticVersion

__all__ = ["PellarSemanticVersion"]
