"""The factory that chooses an agent state kind by the type of a user object."""

from pellar_navlet._native.engine.entities.scanner.agentstate_factory import AgentStateFactory, _AgentStateParams, logger

__all__ = ["AgentStateFactory", "_AgentStateParams", "logger"]
