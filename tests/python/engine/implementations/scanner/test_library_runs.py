"""A transformer of the script that library code runs again and again on rows it cut itself (a
grid search's or a cross-validation's folds) makes one dataset, not one a call: the first
fold's table stands for the folds. The tables it makes from the script's own frames keep their
parents, and the calls the script makes itself keep a dataset each."""

import pytest

from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner

HEAD = """\
import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV, cross_val_score, train_test_split
from sklearn.pipeline import Pipeline


class Ratio(BaseEstimator, TransformerMixin):
    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return X.assign(ratio=X["a"] / (X["b"] + 10.0))


rng = np.random.default_rng(0)
frame = pd.DataFrame({"a": rng.normal(size=300), "b": rng.normal(size=300)})
labels = (frame["a"] + rng.normal(size=300) > 0).astype(int)
X_train, X_test, y_train, y_test = train_test_split(frame, labels, test_size=0.25, random_state=0)
pipeline = Pipeline([("ratio", Ratio()), ("classify", LogisticRegression())])
"""
RETURN_LINE = 14

# tail: ([rows of each table without parents the return statement made], {the parent of
# each table with one: its rows}).
CASES = {
    "a grid search's folds, then its refit and a prediction": (
        'search = GridSearchCV(pipeline, {"classify__C": [0.1, 1.0]}, cv=3).fit(X_train, y_train)\n'
        "predictions = search.best_estimator_.predict(X_test)\n",
        [150], {225: "X_train", 75: "X_test"}),
    "a cross-validation's folds": (
        "scores = cross_val_score(pipeline, X_train, y_train, cv=5)\n", [180], {}),
    "the script's own calls": (
        "first = Ratio().transform(X_train)\nsecond = Ratio().transform(X_test)\n", [], {225: "X_train", 75: "X_test"}),
}


@pytest.mark.parametrize("case", list(CASES))
def test_the_tables_a_script_function_makes_in_library_runs_are_one_dataset(case):
    tail, without_parents, with_parents = CASES[case]
    result = DebuggerCodeScanner().scan_code(HEAD + tail)
    assert result.scan_errors is None
    made = [state for state in result.get_dataframes() if state.line_no == RETURN_LINE]
    assert sorted(len(state) for state in made if not state.parent) == without_parents
    # Each of the others is made from the script's frame through the function's argument.
    assert {len(state): {grand.state_name for parent in state.parent for grand in parent.parent}
            for state in made if state.parent} == {rows: {name} for rows, name in with_parents.items()}
