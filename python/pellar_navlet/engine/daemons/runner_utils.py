"""Batch runs over a whole scan, for the chat."""

from pellar_navlet._native.engine.daemons.runner_utils import run_rca_on_test_results

__all__ = ["run_rca_on_test_results"]
