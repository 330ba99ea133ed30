"""The reconciliation agent: its records, instructions, validation and runs."""

from pellar_navlet._native.agent.code_reconciliation_base_agent import (
    MAX_AGENT_RETRIES,
    MAX_CATEGORIES_IN_PREVIEW,
    AbstractCodeFixReconciliationAgent,
    CodeReconciliationContext,
    ReconciledSingleCodeFix,
    logger,
)

__all__ = [
    "MAX_AGENT_RETRIES",
    "MAX_CATEGORIES_IN_PREVIEW",
    "AbstractCodeFixReconciliationAgent",
    "CodeReconciliationContext",
    "ReconciledSingleCodeFix",
    "logger",
]
