"""Batch test runs over a whole scan."""

from pellar_navlet._native.engine.daemons.runner_utils import logger, run_tests

__all__ = ["logger", "run_tests"]
