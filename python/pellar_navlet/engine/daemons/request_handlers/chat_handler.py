"""
General chat with an agent using pellar tools
"""

from pellar_navlet._native.engine.daemons.request_handlers.chat_handler import (
    ENV_TO_NAMES,
    AgentDeps,
    AgentResult,
    ChatOption,
    DocType,
    ModelConfig,
    SuggestedChange,
    _handle_run_llm_chat,
    _model_config,
    assess_quality,
    base_agent,
    code_fence,
    env,
    generate_documentation,
    handle_run_llm_chat,
    history,
    run_dsa_plus,
)

__all__ = [
    "ENV_TO_NAMES",
    "AgentDeps",
    "AgentResult",
    "ChatOption",
    "DocType",
    "ModelConfig",
    "SuggestedChange",
    "_handle_run_llm_chat",
    "_model_config",
    "assess_quality",
    "base_agent",
    "code_fence",
    "env",
    "generate_documentation",
    "handle_run_llm_chat",
    "history",
    "run_dsa_plus",
]
