"""The test runner: one test configuration on the states of one scan."""

from pellar_navlet._native.engine.implementations.runners.pellar_test_runner import PellarV1ContextAwareRunner

__all__ = ["PellarV1ContextAwareRunner"]
