"""The reconciliation agent of each vendor and the provider of the one reconciliation agent."""

from pellar_navlet._native.agent.implementations.code_reconciliation_agents import (
    PydanticAnthropicCodeReconciliationAgent,
    PydanticCodeReconciliationAgentProvider,
    PydanticGoogleCodeReconciliationAgent,
    PydanticOpenAICodeReconciliationAgent,
)

__all__ = [
    "PydanticAnthropicCodeReconciliationAgent",
    "PydanticCodeReconciliationAgentProvider",
    "PydanticGoogleCodeReconciliationAgent",
    "PydanticOpenAICodeReconciliationAgent",
]
