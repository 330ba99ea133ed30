"""No test is recommended that cannot be right for the object it tests, and none whose finding
chance would explain; the tables a step of their own makes are offered for tests."""

import contextlib
import io

import pytest

from pellar_navlet.engine.daemons.utils import default_test_recommender_repo_factory, generate_recommendations
from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner

SCRIPT = """\
import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression, Ridge
rng = np.random.default_rng(3)
rows = 2000
customers = pd.DataFrame({"customer_id": [f"c{i:05d}" for i in range(rows)],
                          "age": rng.integers(18, 80, rows), "tenure": rng.integers(0, 20, rows),
                          "plan": rng.choice(["basic", "plus", "pro"], rows),
                          "churned": rng.integers(0, 2, rows)})
known = customers["tenure"] >= 0
customers = customers[known]
plans = pd.DataFrame({"plan": ["basic", "plus", "pro"], "fee": [5.0, 10.0, 20.0]})
data = pd.merge(customers, plans, on="plan")
features = data[["age", "tenure", "fee"]]
payments = pd.DataFrame({"customer_id": [f"c{i:05d}" for i in rng.integers(0, 600, rows)],
                         "amount": rng.lognormal(3.0, 1.0, rows).round(2)})
both = pd.concat([payments, payments.tail(5)])


def shaped(frame):
    frame = frame.assign(amount=frame["amount"].round(1))
    return frame


shaped_payments = shaped(both)
regressor = Ridge().fit(features, data["age"] * 1.5 + 0.25)
scored = regressor.predict(features)
classifier = LogisticRegression(max_iter=500).fit(features, data["churned"])
labels = classifier.predict(features)
"""


@pytest.fixture(scope="module")
def recommended():
    """(alias, the bound dataset's name or the model's, the comparison's name) of every
    recommendation, and the names of the tables offered."""
    with contextlib.redirect_stdout(io.StringIO()):
        scan = DebuggerCodeScanner().scan_code(SCRIPT)
    assert scan.scan_errors is None
    records = generate_recommendations(default_test_recommender_repo_factory(), scan)
    names = {state.object_id: state.state_name for state in scan.values}

    def named(record, parameter):
        value = record["content"]["parameters"].get(parameter)
        return names.get(int(value)) if value is not None else None

    found = {(record["content"]["alias"], named(record, "model") or named(record, "dataset"),
              named(record, "comparison_dataset")) for record in records}
    return found, {state.state_name for state in scan.candidate_test_states}


def test_tables_merged_concatenated_or_returned_by_a_function_are_offered(recommended):
    _, offered = recommended
    assert {"data", "both", "shaped_payments"} <= offered


def test_accuracy_is_tested_for_the_classifier_only(recommended):
    found, _ = recommended
    accuracy = {subject for alias, subject, _ in found if alias == "model_accuracy"}
    assert accuracy == {"classifier"}
    # The regressor keeps its other model tests.
    assert ("target_leakage", "regressor", None) in found
    assert not [entry for entry in found if entry[1] == "regressor" and entry[0] in ("target_drift", "concept_drift")]


def test_a_mask_is_not_compared_with_the_column_it_was_made_from(recommended):
    found, _ = recommended
    assert not [entry for entry in found if entry[0] == "unknown_missing_categories" and "known" in entry]


@pytest.mark.parametrize("table, expected", [
    ("features", False),   # three low-cardinality columns repeat rows by chance
    ("customers", True),   # an identifier per row
    ("data", True),        # the merged table keeps it
])
def test_duplicate_rows_only_where_a_repeat_is_no_chance(recommended, table, expected):
    found, _ = recommended
    assert (("duplicate_rows", table, None) in found) is expected


def test_a_customer_id_that_repeats_throughout_a_table_is_no_record_id(recommended):
    found, _ = recommended
    assert ("duplicate_record_ids", "customers", None) in found
    assert ("duplicate_record_ids", "payments", None) not in found


def test_no_drift_against_a_table_a_merge_repeats(recommended):
    found, _ = recommended
    drifts = {(subject, comparison) for alias, subject, comparison in found if alias == "feature_drift"}
    assert drifts and not [pair for pair in drifts if pair[1] == "plans"]



WORKED_OUT = """\
import numpy as np
import pandas as pd
rng = np.random.default_rng(2)
rows = 600
age, region = rng.integers(21, 70, rows), rng.choice(["north", "south", "east", "west"], rows)
loans = pd.DataFrame({"applicant": [f"a{i:05d}" for i in range(rows)], "age": age, "region": region,
                      "income": rng.normal(50.0, 6.0, rows).round(2)})
features = loans[["age", "income", "region"]]
ratio = features.assign(income_per_year=features["income"] / (features["age"] - 18.0))
doubled = pd.concat([loans, loans.iloc[:30]])
doubled_ratio = doubled.assign(income_per_year=doubled["income"] / (doubled["age"] - 18.0))
"""


@pytest.fixture(scope="module")
def worked_out():
    """The tables of `WORKED_OUT` offered the duplicate-row test."""
    with contextlib.redirect_stdout(io.StringIO()):
        scan = DebuggerCodeScanner().scan_code(WORKED_OUT)
    assert scan.scan_errors is None
    names = {state.object_id: state.state_name for state in scan.values}
    return {names.get(int(record["content"]["parameters"]["dataset"]))
            for record in generate_recommendations(default_test_recommender_repo_factory(), scan)
            if record["content"]["alias"] == "duplicate_rows"}


@pytest.mark.parametrize("table, expected", [
    # Two loans of one age, income and region (the only two of one age and income) repeat by
    # chance in the features,
    ("features", False),
    # and as often beside the ratio worked out from each row.
    ("ratio", False),
    # The loans read twice repeat their records, the ratio beside them too.
    ("doubled", True),
    ("doubled_ratio", True),
])
def test_a_column_worked_out_beside_a_tables_rows_leaves_their_chance_of_a_repeat(worked_out, table, expected):
    assert (table in worked_out) is expected
