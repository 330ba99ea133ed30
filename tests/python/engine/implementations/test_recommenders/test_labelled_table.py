"""The table a model's training labels were taken from is offered the tests of a dataset, even where a
plain step (a filter) made it: its rows are the model's examples with their labels. A step
that only leads to it is not."""

import contextlib
import io

from pellar_navlet.engine.daemons.utils import default_test_recommender_repo_factory, generate_recommendations
from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner

SCRIPT = """\
import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split
rng = np.random.default_rng(7)
rows = 1200
raw = pd.DataFrame({"applicant": [f"a{i:05d}" for i in range(rows)], "age": rng.integers(20, 70, rows),
                    "income": rng.gamma(2.0, 20000.0, rows).round(2), "region": rng.choice(["n", "s", "e"], rows),
                    "defaulted": rng.integers(0, 2, rows)})
adults = raw[raw["age"] >= 21]
data = adults.dropna(subset=["income"])
encoded = pd.get_dummies(data[["age", "income", "region"]], columns=["region"], dtype=int)
X_train, X_test, y_train, y_test = train_test_split(encoded, data["defaulted"], test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
"""


def test_the_table_the_labels_were_taken_from_is_tested_and_the_step_before_it_is_not():
    with contextlib.redirect_stdout(io.StringIO()):
        scan = DebuggerCodeScanner().scan_code(SCRIPT)
    assert scan.scan_errors is None
    offered = {(state.state_name, state.line_no) for state in scan.candidate_test_states}
    assert ("data", 11) in offered and ("encoded", 12) in offered
    assert ("adults", 10) not in offered
    records = generate_recommendations(default_test_recommender_repo_factory(), scan)
    names = {state.object_id: (state.state_name, state.line_no) for state in scan.values}
    duplicates = {names[int(record["content"]["parameters"]["dataset"])] for record in records
                  if record["content"]["alias"] == "duplicate_rows"}
    assert ("data", 11) in duplicates
