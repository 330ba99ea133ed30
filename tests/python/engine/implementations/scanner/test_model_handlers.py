"""The fit, predict, score and evaluate handlers, on real frames of a model's method calls."""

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
    handle_model_score,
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


# Row labels of the scored data and of a named column of the same length: whether that column
# is taken for the data's labels. Labels of other rows are not (the held-out part of a split
# beside a cross-validation fold of its size); a plain 0..n-1 range on either side tells nothing.
LABELLED_ROWS = [
    ([11, 12, 13, 14], [11, 12, 13, 14], True),
    ([11, 12, 13, 14], [21, 22, 23, 24], False),
    ([11, 12, 13, 14], [14, 13, 12, 11], False),
    (None, [21, 22, 23, 24], True),
    ([11, 12, 13, 14], None, True),
    (["a", "b", "c", "d"], ["a", "b", "c", "d"], True),
    (pd.RangeIndex(4, 8), pd.RangeIndex(8, 12), False),
    (pd.RangeIndex(4, 8), pd.RangeIndex(0, 4), True),
]


@pytest.mark.parametrize("data_rows, label_rows, taken", LABELLED_ROWS)
def test_predict_takes_a_column_of_the_same_length_for_labels_only_when_it_holds_the_same_rows(
        setup, data_rows, label_rows, taken):
    model, result, state = setup
    features = frame(rows=4) if data_rows is None else frame(rows=4).set_axis(data_rows)
    labels = pd.Series([0, 1, 0, 1], name="t")
    stored(result, labels if label_rows is None else labels.set_axis(label_rows), "y_test")
    handle_model_predict(frame=model.predict(X=features), scan_results=result)
    assert [s.names for s in state.validation_labels] == ([{"y_test"}] if taken else [])


def test_labels_of_other_rows_give_way_to_a_later_column_of_the_same_rows(setup):
    model, result, state = setup
    features = frame(rows=4).set_axis([5, 6, 7, 8])
    stored(result, pd.Series([0, 1, 0, 1], index=[1, 2, 3, 4], name="t"), "y_test")
    fold = DataframeState(line_no=1, value=pd.Series([1, 1, 0, 0], index=[5, 6, 7, 8], name="t"), names=set(),
                          func_stack=("main", "cross_validate"))
    result.add_result(fold)
    handle_model_predict(frame=model.predict(X=features), scan_results=result)
    assert state.validation_labels == [fold] and fold.names == {"validation_labels"}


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


class Scored(Estimator):
    def score(self, X=None, y=None):
        return sys._getframe()


def test_score_lists_its_input_once_with_the_labels_it_is_given():
    model, result = Scored(), CodeScannerResult()
    state = ModelState(line_no=1, value=model, names={"m"}, func_stack=("main",))
    result.add_result(state)
    features, given = frame(rows=4), pd.Series([1, 0, 1, 0], name="t")
    guess = stored(result, pd.Series([0, 1, 0, 1], name="t"), "y_test")
    for _ in range(2):
        handle_model_score(frame=model.score(X=features, y=given), scan_results=result)
    assert [s.value for s in state.validation_dataset] == [features]
    assert [s.value for s in state.validation_labels] == [given]
    assert state.validation_labels[0].datastate_type == DataStateType.LABELS
    assert guess.datastate_type == DataStateType.GENERIC
    # Without labels, a score is a predict: the store's guess.
    other = frame(rows=4, cols=3)
    handle_model_score(frame=model.score(X=other), scan_results=result)
    assert state.validation_dataset[-1].value is other and state.validation_labels[-1] is guess
