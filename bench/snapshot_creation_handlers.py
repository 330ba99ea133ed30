"""The snapshot-creation handlers (data rows, data profiles, summary histograms) against the same
summaries made with pandas.

A snapshot of one pandas dataset (10^6 rows x 100 columns by default: 80 float, 10 integer, 10
categorical) raises SNAPSHOT_CREATED with data profiles asked for; the handlers store its data row,
one profile row per column and the summary histograms. The pandas side computes, for the same
frame, a content checksum (pd.util.hash_pandas_object), each column's histogram (np.histogram or
value_counts), distinct values, extremes and missing counts one column at a time, and writes the
same rows with sqlite3. Each side uses a new database file and a new dataset object; the median of
the runs is reported with the ratio pandas / native.

    .venv/bin/python bench/snapshot_creation_handlers.py [--rows 1000000] [--runs 3]
"""

import argparse
import enum
import json
import sqlite3
import statistics
import tempfile
import time
from pathlib import Path

import numpy as np
import pandas as pd

import pellar_navlet.core.db  # noqa: F401  (registers the handlers)
from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.db.events import Events, handle_event
from pellar_navlet.core.db.models import session as session_module

Stage = enum.Enum("SnapshotStage", [("PRE_PRODUCTION", 0)])
Status = enum.Enum("SnapshotStatus", [("INITIAL", 0)])


class Snapshot:
    def __init__(self, dataset):
        self.id = self.pipeline_id = self.run_id = self.comparison_dataset = self.model = None
        self.project = type("Project", (), {"id": "bench"})()
        self.name, self.dataset, self.significant_features = "bench", dataset, []
        self.generate_data_profiles = True
        self.stage, self.status = Stage.PRE_PRODUCTION, Status.INITIAL


def make_frame(rows):
    rng = np.random.default_rng(7)
    columns = {f"f{i}": rng.normal(i, 1.0, rows) for i in range(80)}
    columns.update({f"i{i}": rng.integers(0, 50, rows) for i in range(10)})
    columns.update({f"c{i}": pd.Categorical(rng.choice(["a", "b", "c", "d"], rows)) for i in range(9)})
    frame = pd.DataFrame(columns)
    target = pd.Series(rng.integers(0, 2, rows), name="target")
    return frame, target


def dataset_of(frame, target):
    return SimplePandasDataset(x_train=frame, y_train=target, feature_names=list(frame.columns), target_name="target",
                               categorical_features=[c for c in frame.columns if c.startswith("c")],
                               continuous_features=[c for c in frame.columns if not c.startswith("c")], name="bench")


def run_native(path, frame, target):
    session_module._use_dsn(f"sqlite:///{path}")
    dataset = dataset_of(frame, target)
    start = time.perf_counter()
    handle_event(Events.SNAPSHOT_CREATED, Snapshot(dataset))
    elapsed = time.perf_counter() - start
    session_module.get_session().close()
    return elapsed


def run_pandas(path, frame, target, bins=15):
    whole = frame.assign(target=target)
    start = time.perf_counter()
    checksum = str(pd.util.hash_pandas_object(whole, index=True).sum())
    summary, profiles = {}, []
    for name in whole.columns:
        column = whole[name]
        present = column.dropna()
        if isinstance(column.dtype, pd.CategoricalDtype):
            counts = present.value_counts(sort=False)
            summary[name] = [[str(v) for v in counts.index], [int(c) for c in counts]]
            low = high = float("nan")
        else:
            counts, edges = np.histogram(present.to_numpy(), bins=bins)
            summary[name] = [[str(round(e, 2)) for e in edges[:-1]], [int(c) for c in counts]]
            low, high = float(present.min()), float(present.max())
        missing = int(column.isna().sum())
        profiles.append((checksum, name, 2, int(column.nunique()), high, low, missing, missing / len(column)))
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE data (id TEXT, name TEXT, hash TEXT)")
    db.execute("CREATE TABLE chartsubmission (id INTEGER PRIMARY KEY, hash TEXT, created TEXT, summary TEXT)")
    db.execute("CREATE TABLE datafeatureprofile (id INTEGER PRIMARY KEY, hash TEXT, feature TEXT, type INTEGER, "
               "distinct_values INTEGER, maximum_value REAL, minimum_value REAL, num_missing_values INTEGER, "
               "percentage_missing_values REAL)")
    db.execute("INSERT INTO data VALUES ('x', 'bench', ?)", (checksum,))
    db.execute("INSERT INTO chartsubmission (hash, summary) VALUES (?, ?)", (checksum, json.dumps(summary)))
    db.executemany("INSERT INTO datafeatureprofile (hash, feature, type, distinct_values, maximum_value, minimum_value, "
                   "num_missing_values, percentage_missing_values) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", profiles)
    db.commit()
    db.close()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    frame, target = make_frame(args.rows)
    native, python = [], []
    with tempfile.TemporaryDirectory() as folder:
        for run in range(args.runs):
            native.append(run_native(Path(folder) / f"native{run}.db", frame, target))
            python.append(run_pandas(Path(folder) / f"pandas{run}.db", frame, target))
    native_s, python_s = statistics.median(native), statistics.median(python)
    print(f"snapshot of {args.rows} rows x {frame.shape[1] + 1} columns; {args.runs} runs")
    print(f"native snapshot-creation handlers: {native_s * 1000:.1f} ms (median)")
    print(f"pandas summaries + sqlite3:        {python_s * 1000:.1f} ms (median)")
    print(f"ratio pandas / native: {python_s / native_s:.2f}")


if __name__ == "__main__":
    main()
