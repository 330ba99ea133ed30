"""The lineage RCA walk, its node test run and its errors."""

from pellar_navlet._native.engine.implementations.rca.pellar_rca_runner import (
    InvalidRCAContextError,
    PellarLineageRCARunner,
    UnknownRCAEntryPointError,
    UnknownTestError,
    logger,
    run_test_with_context,
)

__all__ = [
    "InvalidRCAContextError",
    "PellarLineageRCARunner",
    "UnknownRCAEntryPointError",
    "UnknownTestError",
    "logger",
    "run_test_with_context",
]
