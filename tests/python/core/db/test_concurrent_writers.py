"""Several processes storing scans in one library database file at once, one of them killed
while it stores a scan; and a snapshot whose creation fails part-way."""

import os
import signal
import sqlite3
import subprocess
import sys
import time
from pathlib import Path

import pytest

from library_processes import run_python

HERE = Path(__file__).parent

WRITER = r'''
import sys
import pandas as pd
import pellar_navlet.core.db  # registers the handlers
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.issues import Issue, Segment
from handler_stand_ins import Project, ScanResult, ScanType, Snapshot, run_scan_class

name, scans, issues_per_scan = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
project = Project(name)
frame = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "y": [0, 1, 0, 1]})
dataset = SimplePandasDataset(x_train=frame[["a"]], y_train=frame["y"], feature_names=["a"], continuous_features=["a"], target_name="y", name=name)
snapshot = Snapshot(project, name, dataset)
segment = Segment("all", "all", [True, True], {"t"}, True, 2, 2)
for n in range(scans):
    issues = [Issue("drift", f"f{i}", "all", threshold=(0.0, 1.0), value=i) for i in range(issues_per_scan)]
    run_scan_class(snapshot, ScanType.DATA_ISSUES, lambda: ScanResult([segment], issues, [], {"m": 0.5}))
print("done")
'''

OPEN = """
from pellar_navlet.core.db.models import get_session
get_session()
"""

WRITERS, SCANS, ISSUES = 3, 25, 2500
VICTIM_ISSUES = 20000


def writer_env(library_env):
    return dict(library_env, PYTHONPATH=os.pathsep.join([str(HERE), library_env.get("PYTHONPATH", "")]))


def victim_scan_mid_store(db):
    """The victim's scan that is STARTED with some of its issues stored, or None."""
    row = db.execute("""SELECT scan.id FROM scan JOIN snapshot ON scan.snapshot_id = snapshot.id
                        WHERE snapshot.name = 'victim' AND scan.status = 'STARTED'
                        AND EXISTS (SELECT 1 FROM issue WHERE issue.scan_id = scan.id)""").fetchone()
    return None if row is None else row[0]


def test_four_writers_with_one_killed_mid_store_keep_every_finished_scan_and_fail_the_killed_one(library_env,
                                                                                                  private_home):
    path = private_home / "library.db"
    run_python(OPEN, library_env)  # the file, migrated, before the writers race
    env = writer_env(library_env)
    start = lambda name, scans, issues: subprocess.Popen(  # noqa: E731
        [sys.executable, "-c", WRITER, name, str(scans), str(issues)], env=env, stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True)
    writers = [start(f"writer{i}", SCANS, ISSUES) for i in range(WRITERS)]
    victim = start("victim", SCANS, VICTIM_ISSUES)
    watcher = sqlite3.connect(path, timeout=60, isolation_level=None)
    killed_scan = None
    try:
        deadline = time.monotonic() + 40
        while killed_scan is None and victim.poll() is None and time.monotonic() < deadline:
            if victim_scan_mid_store(watcher) is None:
                time.sleep(0.005)
                continue
            # Holding the write lock, the victim cannot finish the scan seen mid-store.
            watcher.execute("BEGIN IMMEDIATE")
            killed_scan = victim_scan_mid_store(watcher)
            if killed_scan is not None:
                victim.send_signal(signal.SIGKILL)
                victim.communicate()
            watcher.execute("ROLLBACK")
        assert killed_scan is not None, victim.communicate()[1] if victim.poll() is not None else "never seen mid-store"
        outcomes = [writer.communicate(timeout=120) for writer in writers]
    finally:
        for process in writers + [victim]:
            if process.poll() is None:
                process.kill()
            process.communicate()
    for writer, (out, err) in zip(writers, outcomes):
        assert (writer.returncode, out.strip()) == (0, "done"), err
    watcher.close()

    run_python(OPEN, library_env)  # the next session marks the killed writer's scan

    db = sqlite3.connect(path)
    scans = db.execute("""SELECT snapshot.name, scan.id, scan.status, scan.end_time IS NOT NULL,
                                 (SELECT count(*) FROM issue WHERE issue.scan_id = scan.id)
                          FROM scan JOIN snapshot ON scan.snapshot_id = snapshot.id""").fetchall()
    for i in range(WRITERS):
        mine = [(status, ended, issues) for name, _, status, ended, issues in scans if name == f"writer{i}"]
        assert mine == [("COMPLETED", 1, ISSUES)] * SCANS
    victims = {scan_id: (status, ended, issues) for name, scan_id, status, ended, issues in scans if name == "victim"}
    assert victims.pop(killed_scan) == ("FAILED", 1, 0)
    assert set(victims.values()) <= {("COMPLETED", 1, VICTIM_ISSUES)}
    assert db.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    assert db.execute("PRAGMA journal_mode").fetchone() == ("wal",)
    db.close()
    assert not [p for p in (private_home / "library.db-writers").iterdir() if not p.name.startswith(".")]


SNAPSHOT = r'''
import types
import pandas as pd
import pellar_navlet.core.db  # registers the handlers
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from handler_stand_ins import Project, Snapshot
project = Project("p")
frame = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "y": [0, 1, 0, 1]})
data = lambda name: SimplePandasDataset(x_train=frame[["a"]], y_train=frame["y"], feature_names=["a"], continuous_features=["a"],
                                        target_name="y", name=name)
model = types.SimpleNamespace(NAME="RandomForest", model_label="rf")
try:
    Snapshot(project, "s", data("base"), comparison_dataset=data("other"), model=model)
except Exception as error:
    print("refused:", error)
else:
    print("stored")
'''


@pytest.mark.parametrize("failing", ["snapshot", "model"])
def test_a_snapshot_whose_creation_fails_part_way_leaves_no_row_of_it(library_env, private_home, failing):
    path = private_home / "library.db"
    run_python(OPEN, library_env)
    db = sqlite3.connect(path)
    # A disk that fills while the snapshot's rows go in: the insert of one of its tables fails.
    db.execute(f"CREATE TRIGGER full_disk BEFORE INSERT ON {failing} BEGIN SELECT RAISE(FAIL, 'disk I/O error'); END")
    db.commit()
    env = writer_env(library_env)
    assert run_python(SNAPSHOT, env).strip() == "refused: disk I/O error"
    counts = lambda: {t: db.execute(f"SELECT count(*) FROM {t}").fetchone()[0]  # noqa: E731
                      for t in ("data", "model", "snapshot")}
    # The data and model rows written before the failing insert went with it.
    assert counts() == {"data": 0, "model": 0, "snapshot": 0}
    db.execute("DROP TRIGGER full_disk")
    db.commit()
    assert run_python(SNAPSHOT, env).strip() == "stored"
    assert counts() == {"data": 2, "model": 1, "snapshot": 1}
    assert db.execute("PRAGMA integrity_check").fetchall() == [("ok",)]
    db.close()


FAILING_STORE = r'''
import pandas as pd
import pellar_navlet.core.db  # registers the handlers
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.db.events import Events, handle_event
from pellar_navlet.core.db.handlers import scan_failed
from pellar_navlet.core.issues import Issue, Segment
from handler_stand_ins import Project, ScanResult, ScanType, Snapshot

frame = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "y": [0, 1, 0, 1]})
dataset = SimplePandasDataset(x_train=frame[["a"]], y_train=frame["y"], feature_names=["a"], continuous_features=["a"],
                              target_name="y", name="d")
snapshot = Snapshot(Project("p"), "s", dataset)
segment = Segment("all", "all", [True, True], {"t"}, True, 2, 2)
result = ScanResult([segment], [Issue("drift", f"f{i}", "all", threshold=(0.0, 1.0)) for i in range(5000)], [], {"m": 1.0})
reference = {}
handle_event(Events.SCAN_STARTED, snapshot, reference, ScanType.DATA_ISSUES)
try:  # as a scan does: a failure to store its results ends it FAILED
    handle_event(Events.SCAN_EXECUTION_FINISHED, snapshot, reference["scan"], result, "scan_name")
except Exception as error:
    print("refused:", error)
    scan_failed(reference["scan"])
'''


def test_a_scan_whose_results_fail_to_store_part_way_ends_failed_without_any_of_them(library_env, private_home):
    path = private_home / "library.db"
    run_python(OPEN, library_env)
    db = sqlite3.connect(path)
    # The disk fills after the first slices of issues are stored.
    db.execute("CREATE TRIGGER full_disk BEFORE INSERT ON issue WHEN (SELECT count(*) FROM issue) >= 3000 "
               "BEGIN SELECT RAISE(FAIL, 'disk I/O error'); END")
    db.commit()
    assert run_python(FAILING_STORE, writer_env(library_env)).strip() == "refused: disk I/O error"
    assert db.execute("SELECT status, end_time IS NOT NULL FROM scan").fetchall() == [("FAILED", 1)]
    assert [db.execute(f"SELECT count(*) FROM {t}").fetchone()[0] for t in ("issue", "segment", "metric")] == [0, 0, 0]
    db.close()
