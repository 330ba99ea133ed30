"""The concrete agent states; each exists only when its agent framework was found."""

from pellar_navlet._native.engine.entities.scanner.agentstate_objects import *  # noqa: F403 (the kinds found at load)
from pellar_navlet._native.engine.entities.scanner.agentstate_objects import __all__  # noqa: F401
