"""A table that a library's fitted transformer answers is a new table derived from the one it was
handed: its columns keep the names they had, but hold the transformer's values, so no drift test
compares them with the tables before it. A transformer the script wrote answers the columns its
own traced lines made, and those are compared as any step's."""

import contextlib
import io

import pytest

from pellar_navlet.engine.daemons.utils import default_test_recommender_repo_factory, generate_recommendations
from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner

START = """\
import numpy as np
import pandas as pd
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
from sklearn.preprocessing import StandardScaler


class Scored(TransformerMixin, BaseEstimator):
    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return X.assign(score=X["age"] * 0.01)


rng = np.random.default_rng(5)
data = pd.DataFrame({"age": rng.integers(20, 70, 800), "income": rng.normal(50.0, 10.0, 800)})
data["defaulted"] = (rng.random(800) < 1 / (1 + np.exp(-(data["income"] - 50.0) / 5.0))).astype(int)
X_train, X_test, y_train, y_test = train_test_split(data[["age", "income"]], data["defaulted"], test_size=0.25, random_state=0)
"""

SCALED = START + """\
scaler = StandardScaler().set_output(transform="pandas")
X_fitted = scaler.fit_transform(X_train)
X_held = scaler.transform(X_test)
model = LogisticRegression(max_iter=1000).fit(X_fitted, y_train)
"""

OWN = START + """\
scorer = Scored()
X_fitted = scorer.fit_transform(X_train)
X_held = scorer.transform(X_test)
model = LogisticRegression(max_iter=1000).fit(X_fitted, y_train)
"""

PIPED = START + """\
from sklearn.pipeline import Pipeline
steps = Pipeline([("scale", StandardScaler())]).set_output(transform="pandas")
X_fitted = steps.fit_transform(X_train)
X_held = steps.transform(X_test)
model = LogisticRegression(max_iter=1000).fit(X_fitted, y_train)
"""

# A pipeline checks that its last step was fitted: this one keeps what it saw.
OWN_PIPED = START + """\
from sklearn.pipeline import Pipeline


class Kept(Scored):
    def fit(self, X, y=None):
        self.seen_ = len(X)
        return self


steps = Pipeline([("score", Kept())])
X_fitted = steps.fit_transform(X_train)
X_held = steps.transform(X_test)
model = LogisticRegression(max_iter=1000).fit(X_fitted, y_train)
"""


def drift_compared(script):
    """The names of the tables each feature drift test compares the transformed tables with."""
    with contextlib.redirect_stdout(io.StringIO()):
        scan = DebuggerCodeScanner().scan_code(script)
    assert scan.scan_errors is None
    states = {state.object_id: state for state in scan.values}
    compared = set()
    for record in generate_recommendations(default_test_recommender_repo_factory(), scan):
        parameters = record["content"]["parameters"]
        if record["content"]["alias"] != "feature_drift":
            continue
        table = "/".join(sorted(states[int(parameters["dataset"])].names))
        if table in ("X_fitted", "X_held"):
            compared.add((table, "/".join(sorted(states[int(parameters["comparison_dataset"])].names))))
    return compared


@pytest.mark.parametrize("script, compared", [
    (SCALED, set()),
    (OWN, {("X_fitted", "data"), ("X_held", "data")}),
    (PIPED, set()),
    (OWN_PIPED, {("X_fitted", "data"), ("X_held", "data")}),
], ids=["a library's scaler", "the script's own transformer", "a pipeline of a library's scaler",
        "a pipeline ending in the script's own transformer"])
def test_a_library_transformers_tables_are_compared_with_no_table_before_it(script, compared):
    found = drift_compared(script)
    assert {pair for pair in found if pair in compared} == compared
    if not compared:
        assert found == set()
