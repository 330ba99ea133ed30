"""The context-free and the context-aware runner contracts."""

from pellar_navlet._native.engine.interfaces.runners.abstract_runner import AbstractRunner, ContextAwareAbstractRunner

__all__ = ["AbstractRunner", "ContextAwareAbstractRunner"]
