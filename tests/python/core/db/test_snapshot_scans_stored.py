"""Scan classes run on the real event bus: each run leaves one stored scan, COMPLETED with
its results, or FAILED with its end time when its work raises."""

import numpy as np
import pandas as pd
import pytest

import pellar_navlet.core.db  # noqa: F401  (registers the handlers)
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.snapshots.snapshot_scans import DriftMetricScan

from handler_stand_ins import Project, Snapshot
from test_event_handlers import read_back


def drifting(name, shift, rows=5000, seed=0):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"moved": rng.normal(shift, 1.0, rows), "still": rng.normal(0.0, 1.0, rows)})
    return SimplePandasDataset(x_train=frame, y_train=pd.Series(rng.integers(0, 2, rows), name="y"),
                               feature_names=["moved", "still"], categorical_features=[],
                               continuous_features=["moved", "still"], target_name="y", name=name)


@pytest.fixture
def db_path(library_db, tmp_path):
    return tmp_path / "library.db"


def test_a_drift_scan_is_stored_completed_and_a_failing_one_failed(db_path):
    snapshot = Snapshot(Project("drift"), "s", drifting("reference", 0.0), drifting("current", 1.0, seed=1))
    _, issues, _ = DriftMetricScan.scan(snapshot=snapshot, drift_measures=["psi"])
    assert list(issues["feature"]) == ["moved"]
    with pytest.raises(ValueError, match="^No appplicable drift measures available.$"):
        DriftMetricScan.scan(snapshot=snapshot, drift_measures=[])
    rows = read_back(db_path, tables=["scan", "scantype", "issue", "issueaggregate", "scanconfig"])
    assert [(s["name"], s["status"], s["end_time"] is not None) for s in rows["scan"]] == [
        ("Scan 1", "COMPLETED", True), ("Scan 2", "FAILED", True)]
    assert [t["name"] for t in rows["scantype"]] == ["DRIFT METRICS"]
    assert [i["feature"] for i in rows["issue"]] == ["moved"]
    assert [a["issue_name"] for a in rows["issueaggregate"]] == ["feature_drift_above_threshold"]
    assert len(rows["scanconfig"]) == 1
