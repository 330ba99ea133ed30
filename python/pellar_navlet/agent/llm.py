"""The agent layer over the LLM vendors' chat services."""

from pellar_navlet._native.agent.llm import (
    Agent,
    Model,
    ModelHTTPError,
    ModelMessage,
    ModelRetry,
    RunContext,
    RunResult,
    RunUsage,
    UnexpectedModelBehavior,
    format_as_xml,
)

__all__ = [
    "Agent",
    "Model",
    "ModelHTTPError",
    "ModelMessage",
    "ModelRetry",
    "RunContext",
    "RunResult",
    "RunUsage",
    "UnexpectedModelBehavior",
    "format_as_xml",
]
