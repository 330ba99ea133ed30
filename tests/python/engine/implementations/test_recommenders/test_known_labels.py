"""A table cut to the rows whose label is known holds the label's present cells only: its drift
and category tests compare the label on present values, so the missing cells it dropped are no
finding, while a label filled in is still compared with the table it was filled from."""

import contextlib
import io

import pytest

from pellar_navlet.engine.daemons.utils import default_test_recommender_repo_factory, generate_recommendations
from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner

SCRIPT = """\
import numpy as np
import pandas as pd
rng = np.random.default_rng(5)
months = pd.date_range("2024-01-01", periods=6, freq="MS")
history = pd.DataFrame({"account": np.repeat([f"k{a:03d}" for a in range(300)], 6), "month": np.tile(months, 300),
                        "balance": rng.gamma(2.0, 500.0, 1800).round(2), "missed": rng.integers(0, 2, 1800)})
history = history.assign(missed_next=history.groupby("account")["missed"].shift(-1))
kept = history[history["missed_next"].notna()]
known = history[history["month"] < pd.Timestamp("2024-06-01")]
early = known[known["month"] < pd.Timestamp("2024-04-01")]
filled = history.assign(missed_next=history["missed_next"].fillna(0))
"""


@pytest.fixture(scope="module")
def comparisons():
    """{(alias, table, the table compared with its line): the features named, or None}."""
    with contextlib.redirect_stdout(io.StringIO()):
        scan = DebuggerCodeScanner().scan_code(SCRIPT)
    assert scan.scan_errors is None
    records = generate_recommendations(default_test_recommender_repo_factory(), scan)
    states = {state.object_id: state for state in scan.values}
    found = {}
    for record in records:
        parameters = record["content"]["parameters"]
        if parameters.get("comparison_dataset") is None:
            continue
        table, other = states[int(parameters["dataset"])], states[int(parameters["comparison_dataset"])]
        found[record["content"]["alias"], table.state_name, (other.state_name, other.line_no)] = (
            parameters.get("features"))
    return found


@pytest.mark.parametrize("table, compared_with, label_compared", [
    ("kept", ("history", 7), False),    # the rows of the unknown labels dropped, nothing else
    ("early", ("history", 7), False),   # cut from the known rows: its labels are theirs
    ("early", ("known", 9), True),      # ... and compared with them, the nearest without gaps
    ("filled", ("history", 7), True),   # the gaps filled in: the values changed
])
def test_the_label_is_compared_on_present_values(comparisons, table, compared_with, label_compared):
    features = comparisons["feature_drift", table, compared_with]
    assert ("missed_next" in features) is label_compared
    assert "balance" in comparisons["feature_drift", table, ("history", 5)]


def test_the_category_comparison_of_a_table_cut_to_known_labels_leaves_the_label_out(comparisons):
    assert comparisons["unknown_missing_categories", "kept", ("history", 7)] == ["month", "missed"]
    assert comparisons["unknown_missing_categories", "filled", ("history", 7)] is None
