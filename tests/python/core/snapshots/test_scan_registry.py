import importlib
import json
from importlib import resources

import pandas as pd
import pytest

from pellar_navlet._native.core.snapshots.types import _scan_rows
from pellar_navlet.core.db.models.scan import SCAN_TYPE_MAP
from pellar_navlet.core.snapshots.snapshots import Snapshot
from pellar_navlet.core.snapshots.types import SnapshotScanType
from pellar_navlet.engine.entities.test_config import EntityTest
from pellar_navlet.engine.implementations.runners import PellarV1ContextAwareRunner
from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner

ROWS = _scan_rows()
OPERATIONS = [row["operation"] for row in ROWS]

# The texts stored for each kind: runs already in a database read them so.
STORED_KINDS = [
    ("ACCURACY_METRICS_RCA", "ACCURACY METRICS RCA"), ("ACCURACY_METRICS", "ACCURACY METRICS"),
    ("BIAS_METRICS_RCA", "BIAS METRICS RCA"), ("BIAS_METRICS", "BIAS METRICS"), ("BIAS_SOURCES", "BIAS SOURCES"),
    ("CONCEPT_DRIFT_METRICS_RCA", "CONCEPT DRIFT METRICS RCA"), ("CONCEPT_DRIFT_METRICS", "CONCEPT DRIFT METRICS"),
    ("DATA_ISSUES", "DATA ISSUES"), ("DRIFT_METRICS_RCA", "DRIFT METRICS RCA"), ("DRIFT_METRICS", "DRIFT METRICS"),
    ("LEAKAGE_SOURCES", "LEAKAGE SOURCES"), ("RECOMMENDER_METRICS", "RECOMMENDER METRICS"),
    ("SPARSITY", "SPARSITY"), ("MISSING_DATA", "MISSING DATA"), ("OUTLIER", "OUTLIER"),
    ("DISTRIBUTION_CHANGE", "DISTRIBUTION_CHANGE"), ("DUPLICATE_ROWS", "DUPLICATE_ROWS"),
    ("MIXED_DATATYPES", "MIXED_DATATYPES"),
]


def test_the_snapshot_operations_are_the_rows():
    operations = {name for name in vars(Snapshot) if name.startswith("scan_") or name.endswith("_scan")}
    assert operations == set(OPERATIONS)
    assert len(OPERATIONS) == len(set(OPERATIONS))


def test_the_stored_kinds_and_their_groups_are_kept():
    assert [(member.name, member.value) for member in SnapshotScanType] == STORED_KINDS
    assert {row["scan_type"] for row in ROWS} <= set(SnapshotScanType.__members__)
    assert list(SCAN_TYPE_MAP) == [value for _, value in STORED_KINDS[:11]]
    assert {SCAN_TYPE_MAP[value] for value in SCAN_TYPE_MAP} == {"Accuracy", "Bias", "Drift", "Data", "Leakage"}


@pytest.mark.parametrize("row", [row for row in ROWS if row["class_name"]], ids=lambda row: row["operation"])
def test_each_scan_class_is_the_rows_in_its_public_module(row):
    cls = getattr(importlib.import_module(row["module"]), row["class_name"])
    assert cls.__module__ == row["module"] and cls.__name__ == row["class_name"]
    assert cls.SCAN_NAME == cls.get_scan_name() == row["scan_name"]
    assert cls.get_scan_type() is SnapshotScanType[row["scan_type"]]


def test_the_packaged_test_pool_names_rows_only():
    folder = resources.files("pellar_navlet.engine.test_pool") / "config"
    rows = {row["operation"]: row for row in ROWS}
    named = set()
    for entry in folder.iterdir():
        if not entry.name.endswith(".json"):
            continue
        for test in json.loads(entry.read_text())["tests"]:
            if test["category"] == "univariate":
                continue
            assert test["name"] in rows, (entry.name, test["name"])
            named.add(test["name"])
            if test["category"] == "model":
                # A model test of two datasets takes the model's training and validation data.
                assert rows[test["name"]]["comparison"] == (test["number_of_datasets_required"] == 2), test["alias"]
    assert "scan_target_drift_metrics" in named and "scan_mixed_datatypes" in named


SCRIPT = """
import pandas as pd
features = pd.DataFrame({"age": [30.0, 41.0, 52.0, 63.0], "income": [1.0, 2.0, 3.0, 4.0]})
"""


@pytest.fixture(scope="module")
def code_scan():
    return DebuggerCodeScanner().scan_code(SCRIPT)


def probe_config(name, dataset):
    return EntityTest.model_validate({
        "name": name, "alias": "registry_probe", "category": "general",
        "parameters": {"dataset": dataset, "threshold": 0.5}, "number_of_datasets_required": 1,
        "number_of_models_required": 0, "description": "", "feature_type": [], "version": "2.0.0",
        "active": True})


def test_the_daemons_test_road_runs_every_row_and_nothing_else(code_scan, library_file, monkeypatch):
    features = next(state for state in code_scan.get_dataframes() if "features" in state.names)
    calls = []
    frames = (pd.DataFrame(), pd.DataFrame(), pd.DataFrame())

    def stand_in(name):
        def operation(self, **options):
            calls.append((name, options))
            return frames
        return operation

    # Each operation is replaced by a stand-in that records its call: the road is what is tested.
    for name in OPERATIONS:
        monkeypatch.setattr(Snapshot, name, stand_in(name))
    runner = PellarV1ContextAwareRunner(code_scan)
    for name in OPERATIONS:
        record = runner.run(probe_config(name, features.object_id))
        assert record.test_ran and all(got is made for got, made in zip(record.result, frames)), name
    assert [name for name, _ in calls] == OPERATIONS
    assert all(options == {"threshold": 0.5} for _, options in calls)
    for name in ("get_all_scans", "calculate_significant_features"):
        with pytest.raises(ValueError, match='^Unable to find appropriate test for "registry_probe"$'):
            runner.run(probe_config(name, features.object_id))
