"""Scan operations of a real snapshot (a project in the private library file) called with
options of the wrong shape or size: each is refused with a Python error whose sentence names
the option, and nothing is read from the wrong value (a text letter by letter, a mapping key
by key); the same options of the right shape still scan."""

import json
import math

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.config import pellar_config
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project


def frame_of(seed):
    rows = np.arange(60) + seed
    return pd.DataFrame({"age": rows % 7 * 1.0, "income": rows % 5 * 10.0, "sex": rows // 3 % 2, "churned": rows % 2})


@pytest.fixture(scope="module")
def snapshots():
    """A dataset alone, beside a comparison dataset, and a bias dataset with a fitted model."""
    project = open_project("option refusals")
    alone, other = (SimpleDatasetBuilder.dataset(features=frame_of(seed), label="churned") for seed in (0, 1))
    params = BiasParams(protected="sex", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                        negative_outcome_label=0)
    biased = BiasDatasetBuilder.dataset(features=frame_of(0), label="churned", bias_params=params)
    model = LogisticRegression().fit(biased.features_training, biased.target_training)
    return {"alone": project.snapshots.create(name="options", model=None, dataset=alone),
            "pair": project.snapshots.create(name="pair", model=None, dataset=alone, comparison_dataset=other),
            "biased": project.snapshots.create(name="biased", dataset=biased, bias_params=params,
                                               model=Model(model_architecture=model, model_fitted=model))}


@pytest.fixture(scope="module")
def snapshot(snapshots):
    return snapshots["alone"]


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


# A switch takes True or False (Python's or NumPy's); any other value would be read by its truth,
# "no" as true. (case, snapshot, operation, options, a piece of the sentence)
SWITCHES_REFUSED = [
    ("a text for auto", "biased", "scan_bias_sources", {"auto": "x"},
     "auto for scan_bias_sources says whether the segments are found by trees rather than as nr_groups k-means "
     "clusters: give True or False, such as True; got 'x'."),
    ("a text for find_most_granular", "biased", "scan_accuracy_metrics_rca", {"find_most_granular": "yes"},
     "find_most_granular for scan_accuracy_metrics_rca says whether"),
    ("a number for ignore_upper_threshold", "alone", "scan_mixed_datatypes", {"ignore_upper_threshold": 1},
     "ignore_upper_threshold for scan_mixed_datatypes says whether a value above its upper threshold is let pass: "
     "give True or False, such as False; got 1."),
    ("a text for ignore_lower_threshold", "alone", "scan_categorical_data_metrics",
     {"ignore_lower_threshold": "False"}, "ignore_lower_threshold for scan_categorical_data_metrics says whether"),
    ("a text for search_for_missing_features", "pair", "scan_data_issues", {"search_for_missing_features": "no"},
     "search_for_missing_features for scan_data_issues says whether features the comparison dataset lacks are "
     "reported: give True or False, such as True; got 'no'."),
    ("a list for search_for_unknown_features", "pair", "scan_data_issues", {"search_for_unknown_features": []},
     "search_for_unknown_features for scan_data_issues says whether"),
]

# An option of the data-issues scan that the snapshot's datasets give nothing to do.
DATA_ISSUE_OPTIONS_REFUSED = [
    ("orderings beside a comparison", "pair", "scan_data_issues", {"orderings": [("age", "income")]},
     "orderings for scan_data_issues checks the snapshot's dataset alone, and this snapshot also holds a comparison "
     "dataset"),
    ("filter_ids beside a comparison", "pair", "scan_data_issues", {"filter_ids": ["age"]},
     "Leave filter_ids out, or scan a snapshot of the dataset alone to check them."),
    ("duplicate_features_subset beside a comparison", "pair", "scan_data_issues",
     {"duplicate_features_subset": "income"}, "duplicate_features_subset for scan_data_issues checks"),
    ("a range filter without a comparison", "alone", "scan_data_issues", {"range_feature_filter": ["age"]},
     "range_feature_filter for scan_data_issues chooses features to compare with a comparison dataset, and this "
     "snapshot holds none"),
    ("a category filter without a comparison", "alone", "scan_data_issues",
     {"unknown_category_feature_filter": ["age"]}, "Leave unknown_category_feature_filter out"),
]

# Options of the wrong shape that reached pandas or the scan's loops as they were.
SHAPES_REFUSED = [
    ("a number for a filter", "pair", "scan_data_issues", {"range_feature_filter": 3},
     "range_feature_filter for scan_data_issues must be a list of names, such as ['income', 'age']; got 3."),
    ("a mapping for filter_ids", "alone", "scan_data_issues", {"filter_ids": {"age": 1}},
     "filter_ids for scan_data_issues must be a list of names"),
    ("a number for orderings", "alone", "scan_data_issues", {"orderings": 2.5},
     "orderings for scan_data_issues must be a list of pairs of feature names"),
    ("a list for a correlation measure", "biased", "scan_target_leakage",
     {"categorical_categorical_measure": ["cramersv"]}, "correlation measure \"['cramersv']\""),
    ("a text for the margin", "alone", "scan_data_changes", {"margin": "x"},
     "margin for scan_data_changes is the relative difference allowed between a compared value and its reference, "
     "a number such as 0.1; got 'x'."),
    ("a list for the margins", "alone", "scan_fingerprints", {"margin_per_field": ["age"]},
     "margin_per_field for scan_fingerprints must map each feature name to its margin"),
    ("a text among the margins", "alone", "scan_data_changes", {"margin_per_field": {"age": "wide"}},
     "The margin of 'age' in margin_per_field for scan_data_changes must be a number"),
    ("a number for the metrics", "alone", "scan_fingerprints", {"metrics": 3},
     "metrics for scan_fingerprints must be a list of names, such as ['mean', 'missing']; got 3."),
    ("a metric the fingerprints lack", "alone", "scan_fingerprints", {"metrics": ["mean", "average"]},
     "Unknown fingerprint metric 'average' in metrics for scan_fingerprints; the fingerprint metrics that exist are: "
     "'count', 'max', 'mean', 'median', 'min', 'missing', 'std', 'sum', 'unique'."),
    ("a column the data lack for the group", "alone", "scan_data_changes", {"group_by": "agee"},
     "Unknown column 'agee' in group_by for scan_data_changes; the columns that exist are: 'age', 'churned', "
     "'income', 'sex'."),
    ("a column the data lack for the grouping", "alone", "scan_fingerprints", {"grouping": ["sex", "region"]},
     "Unknown column 'region' in grouping for scan_fingerprints"),
]
REFUSED_BEFORE_THE_SCAN = SWITCHES_REFUSED + DATA_ISSUE_OPTIONS_REFUSED + SHAPES_REFUSED


@pytest.mark.parametrize("case, which, operation, options, sentence", REFUSED_BEFORE_THE_SCAN,
                         ids=[case[0] for case in REFUSED_BEFORE_THE_SCAN])
def test_an_option_that_would_be_read_wrongly_or_not_at_all_is_refused_before_the_scan(snapshots, case, which,
                                                                                       operation, options, sentence):
    snapshot = snapshots[which]
    before = len(snapshot.get_all_scans())
    # The scans that compare with another snapshot take it first.
    compared = (snapshots["alone"],) if operation in ("scan_data_changes", "scan_fingerprints") else ()
    with pytest.raises(ValueError) as raised:
        getattr(snapshot, operation)(*compared, **options)
    assert sentence in str(raised.value)
    assert len(snapshot.get_all_scans()) == before


# The same operations with switches of either kind of truth value, and with an empty list.
SWITCHES_TAKEN = [
    ("biased", "scan_bias_sources", {"auto": np.True_}),
    ("biased", "scan_bias_sources", {"auto": False, "nr_groups": 2}),
    ("alone", "scan_mixed_datatypes", {"ignore_upper_threshold": np.bool_(False)}),
    ("pair", "scan_data_issues", {"search_for_missing_features": False, "orderings": []}),
    ("pair", "scan_data_issues", {"range_feature_filter": pd.Index(["age"])}),
    ("alone", "scan_fingerprints", {"metrics": "mean"}),
]


@pytest.mark.parametrize("which, operation, options", SWITCHES_TAKEN, ids=[str(case[2]) for case in SWITCHES_TAKEN])
def test_a_switch_of_either_kind_of_truth_value_or_a_list_of_another_kind_scans(snapshots, which, operation,
                                                                                options):
    compared = (snapshots["alone"],) if operation == "scan_fingerprints" else ()
    segments, issues, aggregates = getattr(snapshots[which], operation)(*compared, **options)
    assert len(aggregates) > 0


def test_a_configured_row_check_does_not_stop_a_comparison(snapshots, tmp_path):
    # One configuration serves the snapshots of one dataset and of two: what its section sets
    # for the other kind is left unused, as the section says nothing of the snapshot.
    path = tmp_path / "config.json"
    path.write_text(json.dumps({"scan_data_issues": {"orderings": [["age", "income"]]}}))
    with pellar_config(str(path)):
        _, pair_issues, _ = snapshots["pair"].scan_data_issues()
        _, alone_issues, _ = snapshots["alone"].scan_data_issues()
    assert "order_violation" not in set(pair_issues.get("name", []))
    assert "order_violation" in set(alone_issues.get("name", []))
    with pytest.raises(ValueError, match="orderings for scan_data_issues checks the snapshot's dataset alone"):
        snapshots["pair"].scan_data_issues(orderings=[("age", "income")])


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
