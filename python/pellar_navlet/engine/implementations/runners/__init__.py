"""The test runner."""

from pellar_navlet.engine.implementations.runners.pellar_test_runner import PellarV1ContextAwareRunner

__all__ = ["PellarV1ContextAwareRunner"]
