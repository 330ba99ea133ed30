"""The semantic-version type of the engine's records."""

from pellar_navlet._native.engine.utils.semantic_version import PellarSemanticVersion

__all__ = ["PellarSemanticVersion"]
