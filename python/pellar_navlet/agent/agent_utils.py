"""The code-fix chain of a whole script: concurrent code-fix queries, one reconciled fix per
dataset, and the fixed source."""

from pellar_navlet._native.agent.agent_utils import (
    SingleCodeFixWithOrigin,
    _extract_code_fix_regions_and_metadata,
    _get_codefix_region_for_state,
    _prepare_code_fix_agent_queries,
    apply_reconciled_fixes,
    logger,
    run_agent_code_fix,
    run_agent_code_fix_reconciliations,
)

__all__ = [
    "SingleCodeFixWithOrigin",
    "_extract_code_fix_regions_and_metadata",
    "_get_codefix_region_for_state",
    "_prepare_code_fix_agent_queries",
    "apply_reconciled_fixes",
    "logger",
    "run_agent_code_fix",
    "run_agent_code_fix_reconciliations",
]
