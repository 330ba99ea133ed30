"""The fit, predict and evaluate handlers, on real frames of a model's method calls."""

import sys

import pandas as pd
import pytest

from pellar_navlet.engine.entities.scanner import DataframeState, DataStateType, ModelState
from pellar_navlet.engine.implementations.scanner import CodeScannerResult
from pellar_navlet.engine.implementations.scanner.model_handlers import (
    BINARY_PARAM_LENGTH,
    handle_model_evaluate,
    handle_model_fit,
    handle_model_predict,
)


class Estimator:
    """Answers the frame of each call, whose locals are the call's parameters."""

    def fit(self, x=None, X=None, y=None):
        return sys._getframe()

    def predict(self, X=None, x=None):
        return sys._getframe()

    def evaluate(self, x=None, X=None, y=None):
        return sys._getframe()


class Pairs:
    """A dataset of (features, labels) elements whose `map` gives a frame."""

    def __init__(self):
        self.rows = [([1.0, 2.0], 0), ([3.0, 4.0], 1)]

    def __len__(self):
        return len(self.rows)

    def __getitem__(self, index):
        return self.rows[index]

    def map(self, select):
        return pd.DataFrame([select(features, labels) for features, labels in self.rows])


@pytest.fixture
def setup():
    model = Estimator()
    result = CodeScannerResult()
    state = ModelState(line_no=1, value=model, names={"m"}, func_stack=("main",))
    result.add_result(state)
    return model, result, state


def frame(rows=3, cols=2):
    return pd.DataFrame({f"c{i}": range(rows) for i in range(cols)})


def stored(result, value, name):
    state = DataframeState(line_no=1, value=value, names={name}, func_stack=("main",))
    result.add_result(state)
    return state


def test_fit_links_the_stored_states_of_its_data_and_marks_their_roles(setup):
    model, result, state = setup
    features, labels = frame(), pd.DataFrame({"t": [0, 1, 0]})
    x_state, y_state = stored(result, features, "X"), stored(result, labels, "y")
    handle_model_fit(frame=model.fit(X=features, y=labels), scan_results=result)
    assert state.training_dataset is x_state and state.training_labels is y_state
    assert x_state.datastate_type == DataStateType.DATASET and y_state.datastate_type == DataStateType.LABELS
    assert len(result) == 3
    # A later fit without labels clears them.
    handle_model_fit(frame=model.fit(x=features), scan_results=result)
    assert state.training_dataset is x_state and state.training_labels is None


def test_fit_prefers_x_unless_it_is_none_and_splits_a_pair(setup):
    model, result, state = setup
    lower, upper = frame(cols=1), frame(cols=3)
    handle_model_fit(frame=model.fit(x=lower, X=upper, y=frame(cols=1)), scan_results=result)
    assert state.training_dataset.value is lower
    handle_model_fit(frame=model.fit(X=upper, y=frame(cols=1)), scan_results=result)
    assert state.training_dataset.value is upper
    assert BINARY_PARAM_LENGTH == 2
    handle_model_fit(frame=model.fit(x=Pairs()), scan_results=result)
    assert state.training_dataset.value.shape == (2, 2)
    assert state.training_labels.value[0].tolist() == [0, 1]
    assert state.training_labels.datastate_type == DataStateType.LABELS


def test_empty_fit_labels_are_linked_but_keep_their_type(setup):
    model, result, state = setup
    empty = pd.DataFrame({"t": []})
    handle_model_fit(frame=model.fit(x=frame(), y=empty), scan_results=result)
    assert state.training_labels.value is empty
    assert state.training_labels.datastate_type == DataStateType.GENERIC


def test_predict_lists_its_input_once_and_finds_labels_of_the_same_length(setup):
    model, result, state = setup
    features = frame(rows=4)
    labels = stored(result, pd.DataFrame({"t": [0, 1, 0, 1]}), "y_test")
    handle_model_predict(frame=model.predict(X=features, x=frame()), scan_results=result)
    handle_model_predict(frame=model.predict(X=features), scan_results=result)
    assert [s.value for s in state.validation_dataset] == [features]
    assert state.validation_dataset[0].datastate_type == DataStateType.DATASET
    assert state.validation_labels == [labels] and labels.datastate_type == DataStateType.LABELS


def test_model_calls_without_a_model_state_record_only_the_predict_input():
    model, result = Estimator(), CodeScannerResult()
    handle_model_fit(frame=model.fit(x=frame(), y=frame(cols=1)), scan_results=result)
    handle_model_evaluate(frame=model.evaluate(x=frame(), y=frame(cols=1)), scan_results=result)
    assert len(result) == 0
    handle_model_predict(frame=model.predict(X=frame()), scan_results=result)
    assert [s.datastate_type for s in result.values] == [DataStateType.DATASET]


def test_evaluate_appends_every_call_with_labels_or_pairs(setup):
    model, result, state = setup
    features, labels = frame(), frame(cols=1)
    for _ in range(2):
        handle_model_evaluate(frame=model.evaluate(x=frame(), X=features, y=labels), scan_results=result)
    assert [s.value for s in state.validation_dataset] == [features, features]
    assert [s.value for s in state.validation_labels] == [labels, labels]
    handle_model_evaluate(frame=model.evaluate(x=Pairs()), scan_results=result)
    assert state.validation_dataset[-1].value.shape == (2, 2)
    assert state.validation_labels[-1].datastate_type == DataStateType.LABELS


def test_unsupported_data_is_refused_with_the_line_and_type(setup):
    model, result, _ = setup
    with pytest.raises(ValueError, match="is of unsupported data type: <class 'list'>"):
        handle_model_predict(frame=model.predict(X=[[1.0]]), scan_results=result)
