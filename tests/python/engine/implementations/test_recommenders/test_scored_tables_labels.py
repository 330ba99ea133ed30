"""Each table a model scores is paired with labels of its own rows: a second scored table is
not given the labels found for the first, and a table scored with its labels is paired with
them though the model rated unlabelled rows before it."""

import contextlib
import io

import pytest

from pellar_navlet.engine.daemons.utils import default_test_recommender_repo_factory, generate_recommendations
from pellar_navlet.engine.entities.scanner import ModelState
from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner

START = """\
import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

rng = np.random.default_rng(3)
data = pd.DataFrame({"age": rng.integers(20, 70, 1000), "income": rng.normal(50.0, 10.0, 1000)})
data["defaulted"] = (rng.random(1000) < 1 / (1 + np.exp(-(data["income"] - 50.0) / 5.0))).astype(int)
fresh = pd.DataFrame({"age": rng.integers(20, 70, 300), "income": rng.normal(50.0, 10.0, 300)})
"""

# Training, validation and test rows of the same size; the model is scored on the validation
# rows, then predicts the test rows.
VALIDATED = START + """\
X_rest, X_test, y_rest, y_test = train_test_split(data[["age", "income"]], data["defaulted"], test_size=0.2, random_state=0)
X_train, X_valid, y_train, y_valid = train_test_split(X_rest, y_rest, test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
print(model.score(X_valid, y_valid))
predictions = model.predict(X_test)
"""

# New rows rated first, then the held-out rows scored with their labels.
RATED_FIRST = START + """\
X_train, X_test, y_train, y_test = train_test_split(data[["age", "income"]], data["defaulted"], test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
print(model.predict(fresh).mean())
print(model.score(X_test, y_test))
"""


def scanned(script):
    with contextlib.redirect_stdout(io.StringIO()):
        scan = DebuggerCodeScanner().scan_code(script)
    assert scan.scan_errors is None
    return scan


def name(state):
    return "/".join(sorted(state.names))


@pytest.mark.parametrize("script, pairs, unlabelled", [
    (VALIDATED, [("X_valid", "y_valid"), ("X_test", "y_test")], []),
    (RATED_FIRST, [("X_test", "y_test")], ["fresh"]),
], ids=["validation rows scored before the test rows", "new rows rated before the test rows"])
def test_each_scored_table_is_paired_with_labels_of_its_own_rows(script, pairs, unlabelled):
    scan = scanned(script)
    (model,) = [state for state in scan.values if isinstance(state, ModelState)]
    scored, labels = list(model.validation_dataset), list(model.validation_labels)
    assert [(name(table), name(label)) for table, label in zip(scored, labels)] == pairs
    assert [name(table) for table in scored[len(labels):]] == unlabelled
    assert all(label.value.index.equals(table.value.index) for table, label in zip(scored, labels))


@pytest.mark.parametrize("script", [VALIDATED, RATED_FIRST], ids=["validation and test rows", "new rows first"])
def test_every_model_test_reads_labels_of_the_rows_it_tests(script):
    scan = scanned(script)
    states = {state.object_id: state for state in scan.values}
    bound = []
    for record in generate_recommendations(default_test_recommender_repo_factory(), scan):
        parameters = record["content"]["parameters"]
        for table, label in (("dataset", "dataset_label"), ("comparison_dataset", "comparison_dataset_label")):
            if parameters.get(label) is not None:
                rows, labels = states[int(parameters[table])].value, states[int(parameters[label])].value
                bound.append((record["content"]["alias"], name(states[int(parameters[table])])))
                assert labels.index.equals(rows.index), (record["content"]["alias"], table)
    assert {"model_accuracy", "concept_drift", "target_leakage"} <= {alias for alias, _ in bound}
