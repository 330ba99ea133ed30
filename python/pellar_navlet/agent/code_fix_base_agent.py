"""The code-fix agent: its records, instructions, validation and queries."""

from pellar_navlet._native.agent.code_fix_base_agent import (
    MAX_AGENT_RETRIES,
    AbstractCodeFixAgent,
    CodeFixOutput,
    FullCodeContext,
    InvalidPythonCodeError,
    SingleCodeFix,
)

__all__ = [
    "MAX_AGENT_RETRIES",
    "AbstractCodeFixAgent",
    "CodeFixOutput",
    "FullCodeContext",
    "InvalidPythonCodeError",
    "SingleCodeFix",
]
