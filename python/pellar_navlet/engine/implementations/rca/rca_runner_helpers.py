"""Lineage transitions of an RCA walk and the binding of tests to RCA contexts."""

from pellar_navlet._native.engine.implementations.rca.rca_runner_helpers import (
    get_candidate_transitions,
    get_valid_parent_contexts,
    get_valid_parent_datastates,
    is_valid_transition,
    update_config_with_context,
    update_parameter_and_metadata,
)

__all__ = [
    "get_candidate_transitions",
    "get_valid_parent_contexts",
    "get_valid_parent_datastates",
    "is_valid_transition",
    "update_config_with_context",
    "update_parameter_and_metadata",
]
