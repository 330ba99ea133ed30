"""Helpers of the project tests: stored rows read back without the library, a library file of a
module's own with its snapshots made once, and a churn-like table."""

import contextlib
import sqlite3
import warnings

import numpy as np
import pandas as pd


def rows(path, table, where=""):
    """Rows of a table as dicts, read with the sqlite3 module (not the library)."""
    with sqlite3.connect(path) as connection:
        connection.row_factory = sqlite3.Row
        return [dict(r) for r in connection.execute(f"SELECT * FROM {table} {where} ORDER BY rowid")]


@contextlib.contextmanager
def snapshots_made_once(folder, project_name, make):
    """This process pointed at a library file in `folder`, and `of(*key)`: the snapshots
    `make(project, *key)` makes in the project `project_name`, made on first use (warnings silenced)."""
    from pellar_navlet.core.db.models import session as module
    from pellar_navlet.core.projects import open as open_project

    previous = module.get_dsn()
    module._use_dsn(f"sqlite:///{folder / 'library.db'}")
    factory = module.get_session()
    project = open_project(project_name)
    made = {}

    def of(*key):
        if key not in made:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                made[key] = make(project, *key)
        return made[key]

    try:
        yield of
    finally:
        factory.close()
        module._use_dsn(previous)


def churn_frame(rows=600, shift=0.0, seed=0):
    """A churn-like table: two numeric features that decide the label, one that does not."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"tenure": rng.normal(10.0 + shift, 3.0, rows), "charges": rng.normal(50.0, 10.0, rows),
                          "noise": rng.normal(0.0, 1.0, rows)})
    frame["churned"] = ((frame.tenure < 9.0) | (frame.charges > 62.0)).astype(int)
    return frame


READ_BACK = """
import json, sys
from pellar_navlet.core.projects import open as open_project
snapshot = open_project(sys.argv[1], create_if_missing=False).snapshots.get_by_name(sys.argv[2])
print(json.dumps([[scan.type, scan.status.value, sorted([i.issue, str(i.feature)] for i in scan.issues),
                   sorted([a.issue_name, a.issues_found_count] for a in scan.aggregates)]
                  for scan in snapshot.get_all_scans()]))
"""


def check_read_back_in_another_process(project_name, made, cases, run):
    """Runs each of `cases` (operation, snapshot, arguments, plant) on `made["pair"]` and checks
    that a second process reads the pair's latest scans back as they were answered, each completed."""
    import json
    import os
    import subprocess
    import sys

    from pellar_navlet.core.db.models import session

    answered = []
    for operation, _, arguments, _ in cases:
        _, issues, aggregates = run(made, "pair", operation, arguments)
        # An issue of no feature (a group of duplicate rows) is stored with the empty text.
        answered.append((sorted([n, "" if f is None else str(f)] for n, f in zip(issues["name"], issues["feature"])),
                         sorted([n, int(c)] for n, c in zip(aggregates["name"], aggregates["issues_found"]))))
    env = {**os.environ, "PELLAR_NAVLET_DSN": session.get_dsn()}
    done = subprocess.run([sys.executable, "-c", READ_BACK, project_name, made["pair"].name], env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    # The last runs of the pair's scans are the ones just answered; every one completed.
    latest = json.loads(done.stdout)[-len(cases):]
    assert [status for _, status, _, _ in latest] == ["completed"] * len(cases)
    for (operation, *_), (issues, aggregates), (_, _, stored_issues, stored_aggregates) in zip(cases, answered, latest):
        assert stored_issues == issues, operation
        assert stored_aggregates == aggregates, operation
