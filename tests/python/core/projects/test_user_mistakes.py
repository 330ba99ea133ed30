"""A data scientist's mistakes in scan calls and configuration files, on a real project in a
real library database file: each is refused before any scan is recorded with a message that
names the mistake and lists what exists; a group value no row holds is a logged warning."""

import logging
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.config import pellar_config
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.datasets.builders.simple_dataset_builder import DatasetError
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

from project_records import rows


def credit_frame(rows=400, seed=0):
    """Credit applications: income and housing decide the default; housing is text."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"income": rng.normal(50.0, 10.0, rows).round(1),
                          "age": rng.integers(20, 70, rows).astype(float),
                          "housing": rng.choice(["own", "rent", "free"], rows),
                          "gender": rng.choice([0, 1], rows)})
    frame["default"] = ((frame.income < 45.0) | (frame.housing == "rent")).astype(int)
    return frame


@pytest.fixture
def project(library_file):
    return open_project("credit")


@pytest.fixture
def snapshot(project):
    return project.snapshots.create(
        name="applications", model=None,
        dataset=SimpleDatasetBuilder.dataset(features=credit_frame(seed=0), label="default"),
        comparison_dataset=SimpleDatasetBuilder.dataset(features=credit_frame(seed=1), label="default"))


def bias_snapshot(project, privileged):
    # Its fairness metrics compare neighbours on the features, so this table has numbers only.
    frame = credit_frame().drop(columns=["housing"])
    params = BiasParams(protected="gender", privileged=privileged, unprivileged=[0],
                        positive_outcome_label=1, negative_outcome_label=0)
    classifier = LogisticRegression(max_iter=1000).fit(frame[["income", "age"]], frame["default"])
    return project.snapshots.create(
        name="fairness", model=Model(model_architecture=classifier, model_fitted=classifier), bias_params=params,
        dataset=BiasDatasetBuilder.dataset(features=frame, label="default", bias_params=params))


FEATURES = "the features that exist are: 'age', 'gender', 'housing', 'income'."

# (operation, named arguments, configuration file or None, message fragment)
MISTAKES = [
    ("scan_outliers", {"features": ["incme"]}, None, "Unknown feature 'incme' for scan_outliers; " + FEATURES),
    ("scan_missing_data", {"features": ["incme", "age"]}, None, "Unknown feature 'incme' for scan_missing_data; " + FEATURES),
    ("scan_duplicate_rows", {"features": 5}, None,
     "features for scan_duplicate_rows must be a list of names, such as ['income', 'age']; got 5."),
    ("scan_drift_metrics", {"thresholds": {"psii": (0, 0.2)}}, None,
     "Unknown measure 'psii' in thresholds for scan_drift_metrics; the measures that exist are: "),
    ("scan_drift_metrics", {"thresholds": {"psi": 0.2}}, None,
     "The threshold for 'psi' for scan_drift_metrics must be a pair of numbers (lower, upper), such as (0.0, 0.2); "
     "got 0.2."),
    ("scan_drift_metrics", {"thresholds": {"psi": ("0", 0.2)}}, None, "must be a pair of numbers (lower, upper)"),
    ("scan_drift_metrics", {"drift_measures": ["psi", "psii"]}, None,
     "Unknown drift measure 'psii' for scan_drift_metrics; the drift measures that exist are: "),
    ("scan_drift_metrics_rca", {"drift_measures": ["psi", "psii"], "features": ["income"]}, None,
     "Unknown drift measure 'psii' for scan_drift_metrics_rca; the drift measures that exist are: "),
    ("scan_distribution_change", {"metric_filter": ["anderson"]}, None,
     "Unknown metric 'anderson' for scan_distribution_change; the metrics that exist are: 'anderson_darling', "
     "'kolmogorov_smirnov'."),
    ("scan_outliers", {"threshold": -1.0}, None, "threshold for scan_outliers must be a number of at least 0; got -1.0."),
    ("scan_drift_metrics", {"features": 5}, None,
     "features for scan_drift_metrics must be a list of names, such as ['income', 'age']; got 5."),
    ("scan_drift_metrics", {"features": ["incme"]}, None,
     '"incme" not present in both snapshot datasets. The features both hold are: \'age\', \'gender\', '
     "'housing', 'income'."),
    ("scan_drift_metrics_rca", {"features": ["incme"]}, None, '"incme" not present in both snapshot datasets.'),
    ("scan_drift_metrics", {"issue_storage_limit": "all"}, None,
     "issue_storage_limit for scan_drift_metrics is the most issue rows kept, a whole number such as 100, or None "
     "to keep every issue; got 'all'."),
    ("scan_outliers", {}, {"scan_outliers": {"treshold": 2.5}},
     "Unknown configuration key 'treshold' in the configuration section 'scan_outliers'; the configuration keys that "
     "exist are: 'extras', 'features', 'threshold'."),
    ("scan_target_leakage", {"continuous_continuous_measure": "pearson"}, None,
     'Unable to find continuous/continuous correlation measure "pearson"; the correlation measures that exist are: '
     "'cramersv', "),
    ("scan_target_leakage_comparison", {"categorical_categorical_measure": "cramer"}, None,
     'Unable to find categorical/categorical correlation measure "cramer"; the correlation measures that exist are: '),
    ("scan_missing_data", {}, {"scan_missng_data": {"threshold": 0.5}},
     "Unknown configuration section 'scan_missng_data' in the configuration; the configuration sections that exist "
     "are: "),
]


@pytest.mark.parametrize("operation, arguments, configuration, fragment", MISTAKES)
def test_a_mistake_is_refused_before_any_scan_with_a_message_naming_it(
        library_file, snapshot, write_config, operation, arguments, configuration, fragment):
    with pytest.raises(ValueError) as refused:
        if configuration is None:
            getattr(snapshot, operation)(**arguments)
        else:
            with pellar_config(str(write_config("pellar.json", configuration))):
                getattr(snapshot, operation)(**arguments)
    assert fragment in str(refused.value)
    assert snapshot.get_all_scans() == [] and rows(library_file, "scan") == []


@pytest.mark.parametrize("operation, option", [
    ("scan_missing_data", "threshold"), ("scan_sparsity", "threshold"), ("scan_outliers", "threshold"),
    ("scan_target_leakage", "leakage_threshold"), ("scan_target_leakage", "continuous_continuous_measure"),
    ("scan_concept_drift_metrics", "number_of_bins"),
])
def test_an_option_given_as_none_is_the_option_left_out(snapshot, operation, option):
    _, issues, aggregates = getattr(snapshot, operation)(**{option: None})
    _, default_issues, default_aggregates = getattr(snapshot, operation)()
    pd.testing.assert_frame_equal(aggregates, default_aggregates)
    assert len(issues) == len(default_issues)
    assert [s.status.value for s in snapshot.get_all_scans()] == ["completed"] * 2


def test_a_protected_attribute_that_is_no_column_is_refused_listing_the_columns():
    params = BiasParams(protected="gendr", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                        negative_outcome_label=0)
    with pytest.raises(DatasetError, match="^Protected feature gendr not present in dataframe. Its columns are: 'age', "
                                         "'default', 'gender', 'housing', 'income'.$"):
        BiasDatasetBuilder.dataset(features=credit_frame(), label="default", bias_params=params)


def test_unknown_names_list_the_names_that_exist(snapshot, write_config):
    with pytest.raises(ValueError, match="'psi'"):
        snapshot.scan_drift_metrics(thresholds={"psii": (0, 0.2)})
    with pellar_config(str(write_config("pellar.json", {"scan_missng_data": {}}))):
        with pytest.raises(ValueError, match="'scan_missing_data', .*'scan_outliers'"):
            snapshot.scan_outliers()


def test_a_privileged_value_no_row_holds_is_named_in_a_warning(project, caplog):
    snapshot = bias_snapshot(project, privileged=[7])
    with caplog.at_level(logging.WARNING):
        snapshot.scan_bias_metrics(thresholds={"equal_opportunity": (-0.1, 0.1)})
    assert [r.getMessage() for r in caplog.records if r.levelno >= logging.WARNING] == [
        "The privileged value 7 for scan_bias_metrics is held by no row of the protected column 'gender'; its values "
        "are: '0', '1'. Change the snapshot's bias parameters to values of that column."]


def test_a_value_in_both_groups_is_named_in_a_warning(project, caplog):
    # Both groups naming 0 compared the unprivileged rows with themselves in silence.
    snapshot = bias_snapshot(project, privileged=[0])
    with caplog.at_level(logging.WARNING):
        snapshot.scan_bias_metrics(thresholds={"equal_opportunity": (-0.1, 0.1)})
    assert [r.getMessage() for r in caplog.records if r.levelno >= logging.WARNING] == [
        "The value 0 for scan_bias_metrics is listed as privileged and as unprivileged in the snapshot's bias "
        "parameters, so its rows count in both groups and the groups are not compared apart. Give each value of "
        "'gender' to one group only."]


def test_a_bias_source_scan_of_a_group_no_row_holds_is_refused_before_it_is_stored(project, caplog):
    # A privileged group written as the wrong code made every segment a missing sample.
    snapshot = bias_snapshot(project, privileged=[7])
    with pytest.raises(ValueError, match="^The privileged value 7 for scan_bias_sources is held by no row of the "
                                         "protected column 'gender'; its values are: '0', '1'. Change the "
                                         "snapshot's bias parameters to values of that column. A group without "
                                         "rows has nothing to compare with the other.$"):
        snapshot.scan_bias_sources()
    assert snapshot.get_all_scans() == []
    # A group some of whose values no row holds still has rows: the scan runs and names the value.
    partly = bias_snapshot(project, privileged=[1, 7])
    with caplog.at_level(logging.WARNING):
        partly.scan_bias_sources()
    assert "The privileged value 7 for scan_bias_sources is held by no row of the protected column 'gender'; its " \
           "values are: '0', '1'. Change the snapshot's bias parameters to values of that column." in \
           [r.getMessage() for r in caplog.records]
    assert [s.status.value for s in partly.get_all_scans()] == ["completed"]


def test_a_clean_session_runs_without_error_or_warning(library_file, project, snapshot, write_config, caplog):
    fairness = bias_snapshot(project, privileged=[1])
    configuration = {"scan_outliers": {"threshold": 2.5, "features": ["income", "age"]},
                     "scan_missing_data": {"threshold": 0.1}}
    with caplog.at_level(logging.WARNING), warnings.catch_warnings():
        warnings.simplefilter("error")
        with pellar_config(str(write_config("pellar.json", configuration))):
            snapshot.scan_outliers()
            snapshot.scan_missing_data(features=["housing"])
        snapshot.scan_drift_metrics(drift_measures=["psi"], thresholds={"psi": [0.0, 0.1]}, features=["income"])
        snapshot.scan_distribution_change(metric_filter=["kolmogorov_smirnov"], features=["income", "age"])
        snapshot.scan_duplicate_rows(features=["income", "housing"])
        fairness.scan_bias_metrics(thresholds={"equal_opportunity": (-0.1, 0.1)})
    assert [r.getMessage() for r in caplog.records if r.levelno >= logging.WARNING] == []
    assert [s.status.value for s in snapshot.get_all_scans()] == ["completed"] * 5
    assert [s.status.value for s in fairness.get_all_scans()] == ["completed"]


def test_a_scan_class_missing_from_its_module_is_refused_with_the_names_that_exist(snapshot, monkeypatch):
    import importlib

    drift_metrics_scan = importlib.import_module("pellar_navlet.core.snapshots.snapshot_scans.drift_metrics_scan")
    monkeypatch.delattr(drift_metrics_scan, "DriftMetricScan")
    with pytest.raises(ValueError, match=r"^Unknown name 'DriftMetricScan' in pellar_navlet\.core\.snapshots\."
                                         r"snapshot_scans\.drift_metrics_scan \(part of the .+\); the names that "
                                         r"exist are: .*'TargetDriftMetricScan'"):
        snapshot.scan_drift_metrics()


def test_every_scan_of_a_snapshot_read_back_without_its_data_is_refused_before_it_is_stored(snapshot, project):
    # Read back from the library database, a snapshot keeps its records, not its datasets:
    # most scans stopped with "'NoneType' object has no attribute ..." and were stored failed.
    stored = project.snapshots.get_by_name("applications")
    assert stored.dataset is None
    operations = sorted(name for name in dir(stored)
                        if name.startswith("scan_") or name == "unknown_missing_categories_scan")
    assert len(operations) == 27
    required = {"scan_bias_metrics": {"thresholds": {"demographic_parity": (0.0, 0.1)}},
                "scan_data_changes": {"snapshot": snapshot}, "scan_fingerprints": {"other": snapshot}}
    for operation in operations:
        with pytest.raises(ValueError) as refused:
            getattr(stored, operation)(**required.get(operation, {}))
        assert str(refused.value) == (
            f"{operation} scans the snapshot's dataset, and the snapshot 'applications' holds none: a snapshot read "
            "back from the library database (snapshots.get_all, get_by_id, get_by_name) keeps its records and "
            "scans, not its datasets or model. Create a snapshot with its dataset "
            "(project.snapshots.create(name=..., dataset=...)) to scan it."), operation
    assert stored.get_all_scans() == [] and snapshot.get_all_scans() == []


def test_a_bias_search_feature_that_does_not_exist_is_refused_before_it_is_stored(project, library_file):
    snapshot = bias_snapshot(project, privileged=[1])
    with pytest.raises(ValueError, match="^Unknown feature 'incme' for scan_bias_metrics_rca; the features that "
                                         "exist are: 'age', 'income'. Name columns"):
        snapshot.scan_bias_metrics_rca(thresholds={"equal_opportunity": (-0.1, 0.1)}, rca_search_features=["incme"])
    assert snapshot.get_all_scans() == [] and rows(library_file, "scan") == []
