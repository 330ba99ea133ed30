"""Scan operations of a real snapshot (a project in the private library file) called with
options of the wrong shape or size: each is refused with a Python error whose sentence names
the option, and nothing is read from the wrong value (a text letter by letter, a mapping key
by key); the same options of the right shape still scan."""

import math

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project


@pytest.fixture(scope="module")
def snapshot():
    rows = np.arange(60)
    frame = pd.DataFrame({"age": rows % 7 * 1.0, "income": rows % 5 * 10.0, "churned": rows % 2})
    project = open_project("option refusals")
    return project.snapshots.create(name="options", model=None,
                                    dataset=SimpleDatasetBuilder.dataset(features=frame, label="churned"))


# (case, operation, options, exception type, a piece of its sentence)
REFUSED = [
    ("a text for the suite", "scan_expectations", {"json_suite": "expect_column_values_to_not_be_null"},
     TypeError, "json_suite is a list of expectations"),
    ("a mapping for the suite", "scan_expectations",
     {"json_suite": {"expect_column_values_to_not_be_null": {"column": "age"}}}, TypeError,
     "json_suite is a list of expectations"),
    ("a text among the expectations", "scan_expectations", {"json_suite": ["expect_column_values_to_be_unique"]},
     TypeError, "Each expectation of json_suite is a mapping"),
    ("no column to compare rows on", "scan_duplicate_rows", {"features": []}, ValueError,
     "features for scan_duplicate_rows names no column"),
    ("a limit beyond 64 bits", "scan_mixed_datatypes", {"issue_storage_limit": 10**30}, ValueError,
     "issue_storage_limit for scan_mixed_datatypes is the most issue rows kept"),
    ("an infinite limit", "scan_duplicate_rows", {"issue_storage_limit": math.inf}, ValueError,
     "issue_storage_limit for scan_duplicate_rows"),
    ("a NaN limit", "scan_data_issues", {"issue_storage_limit": math.nan}, ValueError,
     "issue_storage_limit for scan_data_issues"),
    ("a column the dataset lacks", "scan_expectations",
     {"json_suite": [{"expect_column_values_to_not_be_null": {"column": "agee"}}]}, ValueError,
     "the columns that exist are: 'age', 'churned', 'income'"),
]


@pytest.mark.parametrize("case, operation, options, error, sentence", REFUSED, ids=[case[0] for case in REFUSED])
def test_a_wrong_option_is_refused_with_a_sentence_naming_it(snapshot, case, operation, options, error, sentence):
    with pytest.raises(error) as raised:
        getattr(snapshot, operation)(**options)
    assert sentence in str(raised.value)


# (case, operation, options, the aggregate's name, issues found)
ANSWERED = [
    ("a suite of one expectation", "scan_expectations",
     {"json_suite": [{"expect_column_values_to_not_be_null": {"column": "age"}}]},
     "expect_column_values_to_not_be_null", 0),
    ("rows compared on one column", "scan_duplicate_rows", {"features": ["age"]}, "duplicate_row_issue", 7),
    ("a limit of a whole float", "scan_duplicate_rows", {"features": ["age"], "issue_storage_limit": 2.0},
     "duplicate_row_issue", 7),
    ("the largest limit", "scan_duplicate_rows", {"features": ["age"], "issue_storage_limit": 2**63 - 1},
     "duplicate_row_issue", 7),
]


@pytest.mark.parametrize("case, operation, options, name, found", ANSWERED, ids=[case[0] for case in ANSWERED])
def test_the_same_options_of_the_right_shape_scan(snapshot, case, operation, options, name, found):
    _, _, aggregates = getattr(snapshot, operation)(**options)
    row = aggregates[aggregates["name"] == name].iloc[0]
    assert row["issues_found"] == found
