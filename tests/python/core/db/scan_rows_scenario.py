"""Two scans of varied results written through the scan events, and every result row read back
by plain SQLite with its ids replaced by what they name, so that two files compare equal."""

import json
import math
import sqlite3
import tempfile
from types import SimpleNamespace

import numpy as np
import pandas as pd

from pellar_navlet.core.config import get_config, pellar_config
from pellar_navlet.core.datasets.pandas import SimplePandasDataset

from handler_stand_ins import Pipeline, PipelineState, Project, ScanResult, ScanType, Snapshot, Store, \
    run_pipeline_scan, run_scan_class


def accuracy():
    pass


def psi():
    pass


def segment(name, rule, volume=4, share=0.75, tags=(), parent=None):
    return SimpleNamespace(name=name, business_rule=rule, volume=volume, volume_percent_total=share, tags=set(tags),
                           raw_business_rule=rule, parent_segment_business_rule=parent)


def issue(name, feature, segment_name, metric=None, metric_value=math.nan, measure=None, measure_value=math.nan,
          threshold=(0.0, 1.0), value=None, record=None):
    return SimpleNamespace(name=name, feature=feature, segment=segment_name, metric=metric, metric_value=metric_value,
                           measure=measure, measure_value=measure_value, threshold=threshold, value=value,
                           record=record)


def aggregate(name, features, segments, tested, found, metric=None, measure=None, threshold=(0.0, 1.0)):
    return SimpleNamespace(name=name, features=features, segments=segments, total_issues_tested=tested,
                           issues_found=found, metric=metric, measure=measure, threshold=threshold)


def write_scans():
    frame = pd.DataFrame({"age": np.arange(20) % 7, "label": np.arange(20) % 2})
    target = frame.pop("label")
    dataset = SimplePandasDataset(x_train=frame, y_train=target, feature_names=["age"], continuous_features=["age"],
                                  target_name="label", name="rows")
    snapshot = Snapshot(Project("p"), "s", dataset)
    result = ScanResult(
        [segment("young", "age < 30", tags={"b", "a"}), segment("old", "age >= 30", np.int64(3), np.float32(0.25)),
         segment("young", "age < 18", 1.5, math.nan), segment(7, "x > 1", None, None, tags={"é", "Z"})],
        [issue("drift", "age", "young", metric="accuracy", metric_value=0.5, threshold=(0.1, 0.9), value=0),
         issue("drift", None, "nowhere", measure=psi, measure_value=np.float64(0.125), threshold=(None, np.float32(2))),
         issue("gap", 0, "old", metric=accuracy, metric_value=np.inf, value="v", record="r"),
         issue("gap", "", "7", value=1.5)],
        [aggregate("drift", {"age"}, {"young"}, 4, 1, metric="accuracy", threshold=(0.1, 0.9)),
         aggregate("gap", [np.int64(3), "x"], [], None, np.float64(2), measure=psi, threshold=(None, None))],
        {"accuracy": np.float32(0.75), 1: np.int64(200), "gap": ("privileged", 0.8, "unprivileged", np.float64(0.7)),
         "none": ("p", None, "u", math.nan), "inf": math.inf, "nan": math.nan})
    run_scan_class(snapshot, ScanType.ACCURACY_METRICS, lambda: result)
    first = Pipeline("data", PipelineState.COMPLETE,
                     Store({"metrics": {"m": 1.5}, "computed_metrics": {"data": [{"c": 0.25}]},
                            "diff_metrics": {"data": [{"d": ("a", 1, "b", 2)}]}}),
                     segments=[segment("child", "age > 3", parent="all"), segment("all", "all"),
                               segment("grandchild", "age > 5", parent="age > 3"), segment("other", "age < 1")],
                     issues=[issue("missing", "city", "child"), issue("missing", "age", "grandchild", value=2)],
                     aggregates=[aggregate("missing", {"city"}, {"child"}, 2, 1)])
    second = Pipeline("more", PipelineState.FAILED, Store({"metrics": {"m2": 2}}),
                      segments=[segment("x", "same"), segment("y", "same"), segment("z", "z", parent="same")],
                      issues=[issue("dup", "f", "child"), issue("dup", "f", "z")])
    with tempfile.TemporaryDirectory() as folder:
        config_file = f"{folder}/config.json"
        with open(config_file, "w") as out:
            json.dump({"scan": {"bins": 3, "bounds": [0.1, 2]}}, out)
        with pellar_config(config_file):
            # A value JSON cannot hold is stored as its text.
            get_config()["scan"]["when"] = {3}
            run_pipeline_scan(snapshot, ScanType.DATA_ISSUES, [first, second])


def plain(value):
    return None if isinstance(value, float) and math.isnan(value) else value


def read_scans(path):
    """The scans' result rows, each table in rowid order, ids given as what they name."""
    db = sqlite3.connect(path)
    db.row_factory = sqlite3.Row

    def rows(table):
        return [dict(r) for r in db.execute(f"SELECT * FROM {table} ORDER BY rowid")]

    scans = rows("scan")
    scan_at = {s["id"]: i for i, s in enumerate(scans)}
    segments = rows("segment")
    segment_at = {s["id"]: i for i, s in enumerate(segments)}

    def named(row, **links):
        out = {k: plain(v) for k, v in row.items() if k != "id"}
        for column, index in links.items():
            out[column] = None if row[column] is None else index[row[column]]
        return out

    types = {t["id"]: t["name"] for t in rows("scantype")}
    return {
        "scan": [{"name": s["name"], "status": s["status"], "type": types[s["scantype_id"]],
                  "ended": s["end_time"] is not None} for s in scans],
        "scanconfig": [named(r, scan_id=scan_at) for r in rows("scanconfig")],
        "segment": [named(r, scan_id=scan_at, parent_id=segment_at) for r in segments],
        "issue": [named(r, scan_id=scan_at, segment_id=segment_at) for r in rows("issue")],
        "issueaggregate": [named(r, scan_id=scan_at) for r in rows("issueaggregate")],
        "metric": [named(r, scan_id=scan_at) for r in rows("metric")],
    }


if __name__ == "__main__":  # writes the rows of a fresh database as JSON: python scan_rows_scenario.py FILE
    import json
    import sys

    from pellar_navlet.core.db.models import session as module

    import pellar_navlet.core.db  # noqa: F401  (registers the handlers)

    module._use_dsn(f"sqlite:///{sys.argv[1]}")
    module.get_session()
    write_scans()
    print(json.dumps(read_scans(sys.argv[1]), indent=1, sort_keys=True))
