"""The state records, their kinds, the model contract and the data roles."""

from pellar_navlet._native.engine.entities.scanner.base_state_objects import (
    ID_UNIQUE_CARDINALITY_THRESHOLD,
    NUM_DATE_SAMPLES,
    AbstractAgentState,
    AbstractDataState,
    ClassifierProtocol,
    DataStateType,
    FunctionMapping,
    ModelDataset,
    ModelState,
    PyTorchNNProtocol,
    State,
    StateParent,
    UnstructuredState,
    get_redundant_ancestors,
)

__all__ = [
    "ID_UNIQUE_CARDINALITY_THRESHOLD",
    "NUM_DATE_SAMPLES",
    "AbstractAgentState",
    "AbstractDataState",
    "ClassifierProtocol",
    "DataStateType",
    "FunctionMapping",
    "ModelDataset",
    "ModelState",
    "PyTorchNNProtocol",
    "State",
    "StateParent",
    "UnstructuredState",
    "get_redundant_ancestors",
]
