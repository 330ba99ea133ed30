"""A model the script scores through `predict_proba`, `predict_log_proba`,
`decision_function` or `score` is paired with its held-out data as through `predict`; the
calls a library's model makes among its own methods record nothing more."""

import pytest

from pellar_navlet.engine.entities.scanner import DataStateType
from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner

HEAD = """\
import numpy as np
import pandas as pd
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.feature_selection import SelectKBest
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
from sklearn.pipeline import make_pipeline
rng = np.random.default_rng(0)
frame = pd.DataFrame({"a": rng.normal(size=200), "b": rng.normal(size=200), "c": rng.normal(size=200)})
target = (frame["a"] + rng.normal(size=200) > 0).astype(int).rename("label")
X_train, X_test, y_train, y_test = train_test_split(frame, target, test_size=0.25, random_state=0)
"""

# (the model and how the script scores it, the validation data and labels it gets).
CASES = {
    "probabilities": ("model = LogisticRegression().fit(X_train, y_train)\nscores = model.predict_proba(X_test)[:, 1]\n",
                      ["X_test"], ["y_test"]),
    "log probabilities": ("model = LogisticRegression().fit(X_train, y_train)\nscores = model.predict_log_proba(X_test)\n",
                          ["X_test"], ["y_test"]),
    "decision values": ("model = LogisticRegression().fit(X_train, y_train)\nscores = model.decision_function(X_test)\n",
                        ["X_test"], ["y_test"]),
    "its score with the labels": ("model = LogisticRegression().fit(X_train, y_train)\naccuracy = model.score(X_test, y_test)\n",
                                  ["X_test"], ["y_test"]),
    # The classifier's predict calls its own predict_proba; the pipeline's its steps' methods.
    "predict and probabilities of a boosted model": (
        "model = HistGradientBoostingClassifier(max_iter=10, random_state=0).fit(X_train, y_train)\n"
        "predictions = model.predict(X_test)\nscores = model.predict_proba(X_test)\n", ["X_test"], ["y_test"]),
    "a pipeline's probabilities and score": (
        "model = make_pipeline(SelectKBest(k=2), LogisticRegression()).fit(X_train, y_train)\n"
        "scores = model.predict_proba(X_test)[:, 1]\naccuracy = model.score(X_test, y_test)\n", ["X_test"], ["y_test"]),
    # Control: a model only fitted has no held-out data.
    "fitted only": ("model = LogisticRegression().fit(X_train, y_train)\n", [], []),
}


@pytest.mark.parametrize("case", list(CASES))
def test_each_scoring_method_pairs_the_model_with_its_held_out_data(case):
    tail, validation, labels = CASES[case]
    result = DebuggerCodeScanner().scan_code(HEAD + tail)
    assert result.scan_errors is None
    model = result.get_model_state("model")
    assert (model.training_dataset.state_name, model.training_labels.state_name) == ("X_train", "y_train")
    assert [s.state_name for s in model.validation_dataset] == validation
    assert [s.state_name for s in model.validation_labels] == labels
    for state in model.validation_labels:
        assert state.datastate_type == DataStateType.LABELS
    # Only the script's own tables have states: none of the arrays the library made.
    assert all(state.names for state in result.get_dataframes())


def test_score_takes_the_labels_it_is_given_over_the_stores_guess():
    # The store's guess for a predict on `X_test` is `y_test`; score is told its labels.
    tail = ('model = LogisticRegression().fit(X_train, y_train)\nother = (X_test["b"] > 0).astype(int)\n'
            "accuracy = model.score(X_test, other)\n")
    result = DebuggerCodeScanner().scan_code(HEAD + tail)
    model = result.get_model_state("model")
    assert [s.state_name for s in model.validation_labels] == ["other"]
