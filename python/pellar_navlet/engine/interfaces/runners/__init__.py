"""The test runner contracts."""

from pellar_navlet.engine.interfaces.runners.abstract_runner import AbstractRunner, ContextAwareAbstractRunner

__all__ = ["AbstractRunner", "ContextAwareAbstractRunner"]
