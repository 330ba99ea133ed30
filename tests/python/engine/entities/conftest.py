"""Small stand-ins for scanned states and scan results: the attributes the entities read."""

import types
import uuid

import pytest


class DataState:
    """A scanned dataset: names, line, identity, features and a row count."""

    def __init__(self, object_id, names=(), line_no=1, features=(), rows=3, parents=()):
        self.object_id = object_id
        self.names = set(names)
        self.line_no = line_no
        self.state_id = uuid.uuid4()
        self.func_stack = ()
        self._features = list(features)
        self.rows = rows
        self.parents = list(parents)

    @property
    def features(self):
        return list(self._features)

    def __len__(self):
        return self.rows

    def __eq__(self, other):
        return isinstance(other, DataState) and (self.object_id, self.func_stack) == (other.object_id, other.func_stack)

    def __hash__(self):
        return hash((self.object_id, self.func_stack))


class ModelState:
    """A scanned model with its training and validation data."""

    def __init__(self, object_id, names=(), line_no=1, training_dataset=None, training_labels=None,
                 validation_dataset=(), validation_labels=()):
        self.object_id = object_id
        self.names = set(names)
        self.line_no = line_no
        self.state_id = uuid.uuid4()
        self.func_stack = ()
        self.training_dataset = training_dataset
        self.training_labels = training_labels
        self.validation_dataset = list(validation_dataset)
        self.validation_labels = list(validation_labels)


class ScanResult:
    """The three queries the entities ask of a scan, counting how often the models are listed."""

    def __init__(self, *states):
        self.states = list(states)
        self.get_models_calls = 0

    def get_models(self):
        self.get_models_calls += 1
        return [s for s in self.states if isinstance(s, ModelState)]

    def get_dataframe_state_by_object_id(self, object_id):
        return next((s for s in self.states if isinstance(s, DataState) and s.object_id == object_id), None)

    def get_model_state_by_object_id(self, object_id):
        return next((s for s in self.states if isinstance(s, ModelState) and s.object_id == object_id), None)


@pytest.fixture
def pipeline_scan():
    """The states of a small training script: raw data, its split, labels and a fitted model."""
    raw = DataState(100, ["df"], 3, ["age", "income", "label"], rows=10)
    x_train = DataState(101, ["X_train"], 6, ["age", "income"], rows=8, parents=[raw])
    y_train = DataState(102, ["y_train"], 6, ["label"], rows=8, parents=[raw])
    x_test = DataState(103, ["X_test"], 6, ["age", "income"], rows=2, parents=[raw])
    y_test = DataState(104, ["y_test"], 6, ["label"], rows=2, parents=[raw])
    model = ModelState(105, ["clf"], 9, x_train, y_train, [x_test], [y_test])
    return ScanResult(raw, x_train, y_train, x_test, y_test, model)


@pytest.fixture
def fakes():
    """The stand-in classes, for tests that build their own states."""
    return types.SimpleNamespace(DataState=DataState, ModelState=ModelState, ScanResult=ScanResult)
