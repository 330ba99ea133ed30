"""Batch test and RCA runs over a whole scan."""

from pellar_navlet._native.engine.daemons.runner_utils import logger, run_rca_on_test_results, run_tests

__all__ = ["logger", "run_rca_on_test_results", "run_tests"]
