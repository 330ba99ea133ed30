"""The same table and seed give the same answer: every snapshot operation of the ordinary-table
case table, run twice in this process, once in a second process (whose texts and dates hash
differently) and once in a process bound to one CPU (so every parallel kernel runs on one
thread), answers equal segments, issues and aggregates, value for value, and stores equal rows
(an aggregate's features in one order, whatever order the set of their names iterates in)."""

import json
import os
import sqlite3
import subprocess
import sys
from pathlib import Path

import pytest

from same_seed_runs import answers

HERE = Path(__file__).parent


def start_child(tmp_path, name, hash_seed, cpus=None):
    env = dict(os.environ, PYTHONHASHSEED=hash_seed,
               PYTHONPATH=os.pathsep.join([str(HERE), str(HERE.parents[1]), os.environ.get("PYTHONPATH", "")]))

    def bind():
        if cpus is not None:
            os.sched_setaffinity(0, cpus)
    return subprocess.Popen([sys.executable, str(HERE / "same_seed_runs.py"), str(tmp_path / f"{name}.db")],
                            env=env, cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            preexec_fn=bind)


def answered(child):
    out, err = child.communicate(timeout=1200)
    assert child.returncode == 0, err[-3000:]
    return json.loads(out)


def stored(path):
    with sqlite3.connect(path) as db:
        return db.execute("SELECT issue_name, measure, params FROM issueaggregate ORDER BY rowid").fetchall()


def differences(first, second):
    return [operation for operation in first if first[operation] != second.get(operation)]


@pytest.mark.filterwarnings("ignore")
def test_same_seed_same_answer_in_one_process_another_and_on_one_thread(library_file, tmp_path):
    cpus = sorted(os.sched_getaffinity(0))
    children = [start_child(tmp_path, "second", "1")]
    if len(cpus) > 1:
        children.append(start_child(tmp_path, "one cpu", "2", cpus={cpus[0]}))
    try:
        first = answers()
        assert not differences(first, answers())
        for child in children:
            assert not differences(first, answered(child))
        rows = stored(library_file)
        assert any(len(json.loads(params)) > 1 for _, _, params in rows)
        for name in ("second", "one cpu")[:len(children)]:
            once = stored(tmp_path / f"{name}.db")
            assert rows == once + once  # this process ran the table twice
    finally:
        for child in children:
            child.kill()
            child.communicate()
