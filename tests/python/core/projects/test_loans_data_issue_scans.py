"""The data-issues and expectation scans as a new user runs them: the packaged loans sample, a comparison
copy with planted differences and a broken copy scanned alone, stored in a SQLite file and read back by a
new process."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest
import pandas as pd

from pellar_navlet.core import utils
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.projects import open as open_project

from project_records import rows

READ_BACK = """
import json
from pellar_navlet.core.projects import open as open_project
project = open_project("loans", create_if_missing=False)
out = {}
for snapshot in project.snapshots.get_all():
    out[snapshot.name] = [[s.type, s.status.value, [(g.name, g.volume) for g in s.segments],
                           sorted(i.issue for i in s.issues),
                           {a.issue_name: [a.issues_tested_count, a.issues_found_count] for a in s.aggregates}]
                          for s in snapshot.get_all_scans()]
print(json.dumps(out))
"""


def loans_dataset(frame, continuous):
    return SimplePandasDataset(x_train=frame.drop(columns="approved"), y_train=frame["approved"],
                               feature_names=[c for c in frame.columns if c != "approved"], target_name="approved",
                               id_features=["loan_id"], categorical_features=["region"],
                               continuous_features=continuous)


def test_a_new_user_scans_the_loans_sample_and_reads_the_results_back(library_file, tmp_path):
    loans = utils.load_sample("loans").reset_index(drop=True)
    loans.insert(0, "loan_id", np.arange(len(loans)))
    first_region = loans["region"].iloc[0]
    # The comparison: "age" dropped, "score" new, one region renamed (a missing and a new category), a
    # fifth of the incomes beyond the base's maximum (more than chance puts there), the id and the target
    # copied unchanged.
    other = loans.drop(columns="age").assign(score=1.0)
    other["income"] = loans["income"].where(loans.index % 5 != 0, 1e6)
    other["region"] = loans["region"].replace({first_region: "space"})
    project = open_project("loans")
    pair = project.snapshots.create(name="pair", dataset=loans_dataset(loans, ["age", "income"]),
                                    comparison_dataset=loans_dataset(other, ["income", "score"]), model=None)
    segments, issues, aggregates = pair.scan_data_issues()
    assert segments["number_of_samples"].tolist() == [len(loans)]
    # The values mix names with a number, so the frame holds them all as texts and saves to parquet.
    issues.to_parquet(tmp_path / "issues.parquet")
    assert issues[["name", "feature", "value"]].values.tolist() == [
        ["missing_feature", None, "age"], ["unrecognized_feature", None, "score"],
        ["identical_feature_values", "loan_id", ""], ["feature_value_above_maximum", "income", "1000000.0"],
        ["missing_category", "region", first_region], ["unrecognized_category", "region", "space"],
        ["identical_feature_values", "approved", ""]]
    assert issues["threshold"].iloc[3] == (loans["income"].min(), loans["income"].max())
    assert aggregates["name"].tolist() == [
        "identical_feature_values", "missing_feature", "unrecognized_feature", "missing_category",
        "unrecognized_category", "feature_value_below_minimum", "feature_value_above_maximum"]

    # Alone: two ids missing, one age above its income, one record repeated.
    broken = loans.copy()
    broken["loan_id"] = broken["loan_id"].astype(float)
    broken.loc[[1, 2], "loan_id"] = np.nan
    broken.loc[5, "age"] = 10**6
    broken = pd.concat([broken, broken.iloc[[7]]], ignore_index=True)
    expected_order = int((broken["age"] > broken["income"]).sum())
    alone = project.snapshots.create(name="alone", dataset=loans_dataset(broken, ["age", "income"]), model=None)
    _, issues, aggregates = alone.scan_data_issues(orderings=[("age", "income")])
    found = dict(zip(aggregates["name"], aggregates["issues_found"]))
    assert found == {"order_violation": expected_order, "missing_id": 2, "duplicate_record": 2}
    # The values mix single numbers with the duplicate rows' tuples: the frame holds each as one text.
    assert str(10**6) in issues[issues["name"] == "order_violation"]["value"].tolist()
    issues.to_parquet(tmp_path / "alone.parquet")

    suite = [{"expect_column_values_to_be_between": {"column": "age", "min_value": 18, "max_value": 99}},
             {"expect_column_values_to_not_be_null": "loan_id"}]
    segments, issues, aggregates = alone.scan_expectations(json_suite=suite)
    assert segments["number_of_samples"].tolist() == [len(broken)]
    assert sorted(issues["name"].tolist()) == ["expect_column_values_to_be_between"] + [
        "expect_column_values_to_not_be_null"] * 2

    env = {**os.environ, "PELLAR_NAVLET_DSN": f"sqlite:///{library_file}", "PYTHONWARNINGS": "error"}
    done = subprocess.run([sys.executable, "-c", READ_BACK], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    back = json.loads(done.stdout)
    [pair_scan] = back["pair"]
    assert pair_scan[:3] == ["DATA ISSUES", "completed", [["all", float(len(loans))]]]
    assert pair_scan[4]["missing_category"] == [5.0, 1.0] and len(pair_scan[3]) == 7
    data_scan, expectation_scan = back["alone"]
    assert data_scan[4] == {"order_violation": [float(len(broken)), float(expected_order)],
                            "missing_id": [float(len(broken)), 2.0], "duplicate_record": [float(len(broken)), 2.0]}
    assert expectation_scan[2] == [["all", float(len(broken))]]
    assert expectation_scan[4]["expect_column_values_to_not_be_null"] == [float(len(broken)), 2.0]
    stored = rows(library_file, "issue", "WHERE issue = 'duplicate_record'")
    assert [r["record"] for r in stored] == ["loan_id=7.0", "loan_id=7.0"]


MISSPELT_CASES = [
    # (the snapshot, the option, its value, the error, what the sentence says, a scan row stored FAILED)
    ("pair", "range_feature_filter", ["incme"], ValueError,
     "Unknown feature 'incme' in range_feature_filter; the features that exist are: 'age', 'approved', 'income', "
     "'loan_id', 'region', 'score'.", False),
    ("pair", "identical_feature_filter", "loan-id", ValueError, "Unknown feature 'loan-id' in identical_feature_filter",
     False),
    ("pair", "missing_category_feature_filter", ["region", "regions"], ValueError,
     "Unknown feature 'regions' in missing_category_feature_filter", False),
    ("pair", "unknown_category_feature_filter", ["Region"], ValueError,
     "Unknown feature 'Region' in unknown_category_feature_filter", False),
    ("alone", "duplicate_features_subset", ["income", "ag"], ValueError,
     "Unknown feature 'ag' in duplicate_features_subset; the features that exist are: 'age', 'approved', 'income', "
     "'loan_id', 'region'.", True),
    ("alone", "orderings", ["age"], TypeError,
     "Each ordering is a pair of feature names, the one expected lower first, such as (\"start\", \"end\"); got "
     "'age'.", True),
]


def test_a_misspelt_name_in_a_data_issue_option_is_refused_with_the_names_that_exist(library_file):
    loans = utils.load_sample("loans").reset_index(drop=True)
    loans.insert(0, "loan_id", np.arange(len(loans)))
    other = loans.drop(columns="age").assign(score=1.0)
    project = open_project("loans")
    snapshots = {
        "pair": project.snapshots.create(name="pair", dataset=loans_dataset(loans, ["age", "income"]),
                                         comparison_dataset=loans_dataset(other, ["income", "score"]), model=None),
        "alone": project.snapshots.create(name="alone", dataset=loans_dataset(loans, ["age", "income"]), model=None)}
    for snapshot, option, value, error, sentence, stored in MISSPELT_CASES:
        before = len(snapshots[snapshot].get_all_scans())
        with pytest.raises(error) as refused:
            snapshots[snapshot].scan_data_issues(**{option: value})
        assert str(refused.value).startswith(sentence), (option, str(refused.value))
        # A filter is refused before its scan starts; a step's option when the step runs, its scan stored failed.
        scans = snapshots[snapshot].get_all_scans()[before:]
        assert [s.status.value for s in scans] == (["failed"] if stored else []), option
    # Names that exist still run, and a filter naming a feature only one side holds is no error.
    segments, issues, aggregates = snapshots["pair"].scan_data_issues(range_feature_filter=["income", "score"],
                                                                        identical_feature_filter=["age"])
    assert "feature_value_above_maximum" not in set(issues["name"])
    segments, issues, aggregates = snapshots["alone"].scan_data_issues(duplicate_features_subset=["loan_id"],
                                                                         orderings=[("age", "income")])
    assert "duplicate_record" not in set(issues["name"])
