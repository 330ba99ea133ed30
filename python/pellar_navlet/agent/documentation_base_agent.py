"""The documentation agent: a technical and a business section of a script's documentation."""

from pellar_navlet._native.agent.documentation_base_agent import (
    MAX_AGENT_RETRIES,
    AbstractDocumentationAgent,
    DocumentationBuilderOutput,
    DocumentationDeps,
    DocumentationOutput,
    add_code,
    add_metadata,
    extract_text,
)

__all__ = [
    "MAX_AGENT_RETRIES",
    "AbstractDocumentationAgent",
    "DocumentationBuilderOutput",
    "DocumentationDeps",
    "DocumentationOutput",
    "add_code",
    "add_metadata",
    "extract_text",
]
