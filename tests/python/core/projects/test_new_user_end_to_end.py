"""A new user's first session, end to end: the shipped example runs in a private home on the
default library database file of the per-user data directory, then a second process reads the
projects, snapshots and scans back, and the stored rows are checked with sqlite3."""

import json
import os
import subprocess
import sys
from pathlib import Path

from project_records import rows

ROOT = Path(__file__).resolve().parents[4]
EXAMPLE = ROOT / "examples" / "library_quickstart.py"

READ_BACK = """
import json
from pellar_navlet.core.projects import get_all_projects, open as open_project
project = open_project("churn", create_if_missing=False)
out = {"projects": [p.name for p in get_all_projects()], "snapshots": {}}
for snapshot in sorted(project.snapshots.get_all(), key=lambda s: s.name):
    scans = snapshot.get_all_scans()
    out["snapshots"][snapshot.name] = {
        "id": snapshot.id, "stage": snapshot.stage.name, "status": snapshot.status.name,
        "significant_features": snapshot.significant_features, "dataset": snapshot.dataset,
        "scans": [[s.name, s.type, s.status.value, s.end_time is not None, len(s.segments), len(s.issues),
                   len(s.aggregates)] for s in scans]}
print(json.dumps(out))
"""

SCAN_TYPES = {
    "scan_accuracy_metrics": "ACCURACY METRICS", "scan_drift_metrics": "DRIFT METRICS",
    "scan_target_drift_metrics": "DRIFT METRICS", "scan_concept_drift_metrics": "CONCEPT DRIFT METRICS",
    "scan_target_leakage": "LEAKAGE SOURCES", "scan_sparsity": "SPARSITY", "scan_outliers": "OUTLIER",
    "scan_missing_data": "MISSING DATA", "unknown_missing_categories_scan": "MISSING DATA",
    "scan_distribution_change": "DISTRIBUTION_CHANGE", "scan_categorical_data_metrics": "DATA ISSUES",
    "scan_mixed_datatypes": "MIXED_DATATYPES", "scan_duplicate_rows": "DUPLICATE_ROWS",
}


def private_env(home):
    env = {k: v for k, v in os.environ.items() if k != "PELLAR_NAVLET_DSN"}
    env.update(HOME=str(home), XDG_DATA_HOME=str(home / "data"), XDG_CONFIG_HOME=str(home / "config"),
               PYTHONWARNINGS="error")
    return env


def run(args, env):
    done = subprocess.run([sys.executable, *args], env=env, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_the_example_stores_everything_and_a_new_process_reads_it_back(private_home):
    env = private_env(private_home)
    printed = run([str(EXAMPLE)], env)
    assert "stored 'baseline': 26 scans" in printed and "stored 'fairness': 4 scans" in printed
    database = private_home / "data" / "pellar_navlet" / "pellar_navlet_core.db"
    assert database.is_file()

    back = json.loads(run(["-c", READ_BACK], env))
    assert back["projects"] == ["churn"]
    snapshots = back["snapshots"]
    assert sorted(snapshots) == ["baseline", "fairness", "table alone"]
    baseline = snapshots["baseline"]
    assert baseline["dataset"] is None and baseline["stage"] == "PRE_PRODUCTION" and baseline["status"] == "INITIAL"
    assert sorted(baseline["significant_features"]) == ["charges", "gender", "support_calls", "tenure"]
    # Thirteen scan-class operations with their defaults, then again with the configuration file's options.
    expected = [SCAN_TYPES[op] for op in SCAN_TYPES] * 2
    assert [scan[1] for scan in baseline["scans"]] == expected
    assert [scan[0] for scan in baseline["scans"]] == [f"Scan {n}" for n in range(1, 27)]
    assert all(scan[2] == "completed" and scan[3] for scan in baseline["scans"])
    fairness = snapshots["fairness"]["scans"]
    assert [scan[1] for scan in fairness] == ["ACCURACY METRICS", "LEAKAGE SOURCES"] * 2
    assert snapshots["table alone"]["scans"][0][1] == "MISSING DATA"

    project = rows(database, "project")
    assert [(p["name"], p["deleted"]) for p in project] == [("churn", 0)]
    stored = {s["name"]: s for s in rows(database, "snapshot")}
    assert set(stored) == {"baseline", "fairness", "table alone"}
    assert all(s["project_id"] == project[0]["id"] for s in stored.values())
    assert stored["baseline"]["significant_features"] == ",".join(baseline["significant_features"])
    assert stored["baseline"]["comparison_data_id"] and stored["table alone"]["model_id"] is None
    data = {d["id"]: d["name"] for d in rows(database, "data")}
    assert data[stored["baseline"]["data_id"]] == "2023" and data[stored["baseline"]["comparison_data_id"]] == "2024"
    assert [m["architecture"] for m in rows(database, "model")] == ["UserModel", "UserModel"]
    scans = rows(database, "scan")
    assert len(scans) == 31 and all(s["status"] == "COMPLETED" and s["end_time"] for s in scans)
    assert {t["name"] for t in rows(database, "scantype")} == set(SCAN_TYPES.values()) | {"ACCURACY METRICS"}
    configs = [json.loads(c["config"]) for c in rows(database, "scanconfig")]
    assert len(configs) == 31
    outliers = [c["scan_outliers"] for c in configs if "scan_outliers" in c]
    assert [c["threshold"] for c in outliers] == [3.0, 2.5] and outliers[1]["features"] == ["charges"]
    missing = [c["scan_missing_data"]["threshold"] for c in configs if "scan_missing_data" in c]
    assert missing == [0.9, 0.9, 0.01]
    assert len(rows(database, "segment")) == 31
    issues = rows(database, "issue")
    assert len(issues) == sum(scan[5] for s in snapshots.values() for scan in s["scans"])
    assert any(i["feature"] == "tenure" for i in issues)
    assert len(rows(database, "issueaggregate")) == sum(scan[6] for s in snapshots.values() for scan in s["scans"])
    assert rows(database, "metric")
    assert rows(database, "chartsubmission")
