"""The scan state model: state records and kinds, the two state factories and the concrete states.

Loading the package looks for the optional data and agent libraries once and fills both
factories' registries, in their fixed order, before any scanner exists.
"""

from pellar_navlet._native.engine.entities.scanner import _load_state_model

_load_state_model()

from pellar_navlet.engine.entities.scanner.agentstate_factory import AgentStateFactory  # noqa: E402
from pellar_navlet.engine.entities.scanner.base_state_objects import (  # noqa: E402
    AbstractAgentState,
    AbstractDataState,
    ClassifierProtocol,
    DataStateType,
    FunctionMapping,
    ModelDataset,
    ModelState,
    State,
    UnstructuredState,
)
from pellar_navlet.engine.entities.scanner.datastate_factory import DataStateFactory  # noqa: E402
from pellar_navlet.engine.entities.scanner.datastate_objects import DataframeState  # noqa: E402

__all__ = [
    "AbstractDataState",
    "AbstractAgentState",
    "ClassifierProtocol",
    "DataStateFactory",
    "DataStateType",
    "DataframeState",
    "FunctionMapping",
    "ModelDataset",
    "ModelState",
    "State",
    "AgentStateFactory",
    "UnstructuredState",
]
