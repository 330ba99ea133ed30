"""The plain base of the looping documentation agents."""

from pellar_navlet._native.agent.base_agent_h import BaseAgent

__all__ = ["BaseAgent"]
