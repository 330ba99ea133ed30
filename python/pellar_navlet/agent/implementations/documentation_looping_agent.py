"""The two-stage documentation agent on Google Gemini: section notes, then the documentation."""

from pellar_navlet._native.agent.implementations.documentation_looping_agent import (
    DocumentationBuilderOutput,
    DocumentationLoopingAgent,
    DocumentationOutput,
    PydanticAIAgentProvider,
    _DocumentaionBuilderGoogleAgent,
)

__all__ = [
    "DocumentationBuilderOutput",
    "DocumentationLoopingAgent",
    "DocumentationOutput",
    "PydanticAIAgentProvider",
    "_DocumentaionBuilderGoogleAgent",
]
