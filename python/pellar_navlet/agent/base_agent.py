"""The single-region code-fix agent: one replacement for one region of the source."""

from pellar_navlet._native.agent.base_agent import (
    AbstractCodeFixAgent,
    CodeFixOutput,
    FullCodeContext,
    InvalidPythonCodeError,
)

__all__ = ["AbstractCodeFixAgent", "CodeFixOutput", "FullCodeContext", "InvalidPythonCodeError"]
