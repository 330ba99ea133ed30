"""A library database file as a user finds it later: on a read-only disk (read back as written,
every write refused with a sentence, the file untouched), and read back through its indexes
however many snapshots and scans it holds, also when an older build wrote it.

The read-only disk is a bind mount of the store's folder made read-only in a private mount
namespace of a child process (`unshare -m`); where the machine does not allow that, those tests
are skipped."""

import hashlib
import json
import sqlite3
import subprocess
import sys

import pytest

from library_processes import private_mount_allowed, run_python

WRITE = r'''
import json
import numpy as np
import pandas as pd
from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.projects import open as open_project

rng = np.random.default_rng(0)
frame = pd.DataFrame({"tenure 'y'": rng.normal(10, 3, 400), "charges": rng.normal(50, 10, 400)})
frame.loc[:150, "charges"] = np.nan
frame["churned"] = (frame["tenure 'y'"] < 9).astype(int)
later = frame.assign(**{"tenure 'y'": frame["tenure 'y'"] + 3})
project = open_project("churn 'q'; --")
snapshot = project.snapshots.create(name="first look", dataset=SimpleDatasetBuilder.dataset(features=frame, label="churned"),
                                    comparison_dataset=SimpleDatasetBuilder.dataset(features=later, label="churned"),
                                    model=None)
snapshot.scan_drift_metrics()
snapshot.scan_missing_data(threshold=0.2)
'''

READ = r'''
import json
from pellar_navlet.core.projects import open as open_project

project = open_project("churn 'q'; --", create_if_missing=False)
read = []
for snapshot in project.snapshots.get_all():
    for scan in snapshot.get_all_scans():
        read.append([snapshot.name, scan.name, str(scan.status), sorted(
            [issue.issue, issue.feature, issue.measure, issue.measure_value] for issue in scan.issues)])
print(json.dumps(read))
'''

# What it reads back, then what each write it tries answers.
READ_THEN_WRITE = READ + r'''
import pandas as pd
from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder

frame = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "y": [0, 1, 0, 1]})
attempts = {
    "a new project": lambda: open_project("another"),
    "a new snapshot": lambda: project.snapshots.create(
        name="second look", dataset=SimpleDatasetBuilder.dataset(features=frame, label="y"), model=None),
}
refused = {}
for what, attempt in attempts.items():
    try:
        attempt()
        refused[what] = None
    except Exception as error:
        refused[what] = [type(error).__name__, str(error)]
print(json.dumps(refused))
'''


def read_only_mount_allowed():
    return private_mount_allowed("mount --bind /tmp /tmp && mount -o remount,ro,bind /tmp /tmp")


def run_on_read_only_folder(script, env, folder):
    """Runs the script in a process that sees the folder on a read-only disk; the JSON of each line it prints."""
    done = subprocess.run(["unshare", "-m", "sh", "-c",
                           'mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" "$1" && exec "$2" -c "$3"',
                           "sh", str(folder), sys.executable, script], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return [json.loads(line) for line in done.stdout.splitlines()]


def folder_digest(folder):
    return {path.name: hashlib.sha256(path.read_bytes()).hexdigest() for path in sorted(folder.iterdir())
            if path.is_file()}


RESULT_INDEXES = ["ix_snapshot_project_id", "ix_scan_snapshot_id", "ix_scanconfig_scan_id", "ix_issue_scan_id",
                  "ix_metric_scan_id", "ix_segment_scan_id", "ix_issueaggregate_scan_id"]


def as_an_older_build_left_it(path):
    """Without the indexes of the results' references, as builds before them wrote the file."""
    with sqlite3.connect(path) as db:
        for index in RESULT_INDEXES:
            db.execute(f"DROP INDEX {index}")


def with_a_rollback_journal(path):
    """As a SQLite client that keeps the rollback journal leaves it."""
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA journal_mode=DELETE")
    db.close()


@pytest.mark.skipif(not read_only_mount_allowed(), reason="no private read-only mount on this machine")
@pytest.mark.parametrize("left", [None, with_a_rollback_journal, as_an_older_build_left_it],
                         ids=["as this build leaves it", "with a rollback journal", "as an older build left it"])
def test_a_store_on_a_read_only_disk_reads_back_and_refuses_each_write_with_a_sentence(library_env, tmp_path, left):
    folder = tmp_path / "store 'ü' #1 %20 😀"
    folder.mkdir()
    path = folder / "library.db"
    env = dict(library_env, PELLAR_NAVLET_DSN=f"sqlite:///{path}")
    run_python(WRITE, env)
    written = json.loads(run_python(READ, env))
    assert [scan[:3] for scan in written] == [["first look", "Scan 1", "ScanStatus.COMPLETED"],
                                              ["first look", "Scan 2", "ScanStatus.COMPLETED"]]
    assert written[0][3] and written[1][3]  # the drift of tenure, the gaps of charges
    if left is not None:
        left(path)
    before = folder_digest(folder)

    read, refused = run_on_read_only_folder(READ_THEN_WRITE, env, folder)
    assert read == written
    refusal = (f"The library database file {path} may only be read (SQLite: attempt to write a readonly database), "
               "so nothing was written to it. Make the file and its folder writable, or give a database URL whose "
               "file lies in a writable folder.")
    assert refused == {"a new project": ["DatabaseError", refusal], "a new snapshot": ["DatabaseError", refusal]}
    assert folder_digest(folder) == before


LOOK_UPS = [("snapshot", "project_id"), ("scan", "snapshot_id"), ("scanconfig", "scan_id"), ("issue", "scan_id"),
            ("metric", "scan_id"), ("segment", "scan_id"), ("issueaggregate", "scan_id")]


@pytest.mark.parametrize("left", [None, as_an_older_build_left_it], ids=["this build's", "an older build's"])
def test_a_projects_snapshots_and_a_scans_results_are_found_through_an_index(library_env, private_home, left):
    path = private_home / "library.db"
    run_python(WRITE, library_env)
    if left is not None:
        left(path)
    run_python(READ, library_env)  # a later session of this build
    db = sqlite3.connect(path)
    for table, column in LOOK_UPS:
        plan = " ".join(row[-1] for row in db.execute(f"EXPLAIN QUERY PLAN SELECT * FROM {table} WHERE {column} = ?",
                                                      ("x",)))
        assert f"USING INDEX ix_{table}_{column} ({column}=?)" in plan, (table, plan)


OPEN = r'''
import json
from pellar_navlet.core.projects import open as open_project

try:
    open_project("churn")
    print(json.dumps(None))
except Exception as error:
    print(json.dumps([type(error).__name__, str(error)]))
'''


@pytest.mark.skipif(not read_only_mount_allowed(), reason="no private read-only mount on this machine")
def test_a_default_folder_that_cannot_be_made_is_refused_with_a_sentence_naming_it(library_env, tmp_path):
    home = tmp_path / "read-only home"
    home.mkdir()
    env = {key: value for key, value in library_env.items() if key not in ("PELLAR_NAVLET_DSN", "XDG_DATA_HOME")}
    env["HOME"] = str(home)
    [refused] = run_on_read_only_folder(OPEN, env, home)
    assert refused == ["OSError", f"The library database's folder {home}/.local/share/pellar_navlet cannot be made "
                                  f"(Read-only file system: {home}/.local). Make it writable, or set PELLAR_NAVLET_DSN "
                                  "to the sqlite:/// URL of a file in a writable folder."]
    assert list(home.iterdir()) == []


NAMES = r'''
import json
from pellar_navlet.core.projects import open as open_project

print(json.dumps(open_project("churn", create_if_missing=False).name))
'''


@pytest.mark.skipif(not read_only_mount_allowed(), reason="no private read-only mount on this machine")
def test_a_store_on_a_read_only_disk_reads_back_through_a_path_written_with_a_double_slash(library_env, tmp_path):
    # A URL's path "//tmp/x/library.db" names the same file as "/tmp/x/library.db".
    folder = tmp_path / "store"
    folder.mkdir()
    env = dict(library_env, PELLAR_NAVLET_DSN=f"sqlite:////{folder / 'library.db'}")
    run_python(OPEN, env)
    assert run_on_read_only_folder(NAMES, env, folder) == ["churn"]
