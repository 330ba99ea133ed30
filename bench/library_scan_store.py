"""Storing a finished scan in the library database, against the same rows written with Python's sqlite3.

The scan holds 10,000 issues, 1,000 segments with parents, aggregates, metrics and its
configuration. The native side adds the scan record to the thread's session and commits (ids,
foreign keys, JSON and the inserts in one transaction); the Python side makes the same ids and
rows from plain objects and writes them with `executemany` in one transaction. Each run uses a
new database file; the median of the runs is reported, and the ratio Python / native.

    .venv/bin/python bench/library_scan_store.py [--runs 5]
"""

import argparse
import json
import math
import sqlite3
import statistics
import tempfile
import time
import uuid
from pathlib import Path

from pellar_navlet.core.db.models import (Issue, IssueAggregate, Metric, Scan, ScanConfig, ScanType, Segment,
                                          get_session)
from pellar_navlet.core.db.models import session as session_module

ISSUES, SEGMENTS, AGGREGATES, METRICS = 10_000, 1_000, 50, 300


def plain_scan():
    segments = [dict(name=f"seg{i}", business_rule=f"x > {i}", volume=float(i), volume_percent_total=i / SEGMENTS,
                     metric_tag="accuracy:drift", parent=i // 10 - 1 if i >= 10 else None) for i in range(SEGMENTS)]
    issues = [dict(issue="drift", feature=f"f{i % 37}", segment=i % SEGMENTS, metric="accuracy",
                   metric_value=math.nan if i % 7 == 0 else i / 3, measure="psi", measure_value=0.5,
                   lower_threshold=0.0, upper_threshold=1.0, value=str(i)) for i in range(ISSUES)]
    aggregates = [dict(issue_name=f"kind{i}", feature_count=3.0, segment_count=2.0, issues_tested_count=10.0,
                       issues_found_count=4.0, metric="m", lower_threshold=0.0, upper_threshold=1.0,
                       params=[f"f{i}", f"g{i}"]) for i in range(AGGREGATES)]
    metrics = [dict(name=f"metric{i}", value=i * 0.25, privileged=i * 0.5, unprivileged=i * 0.125)
               for i in range(METRICS)]
    return segments, issues, aggregates, metrics


def native_records(plain):
    segments, issues, aggregates, metrics = plain
    scan = Scan(name="Scan 1", type=ScanType(name="DATA ISSUES"), config=ScanConfig(config={"limit": 10000}))
    made = []
    for s in segments:
        made.append(Segment(name=s["name"], business_rule=s["business_rule"], volume=s["volume"],
                            volume_percent_total=s["volume_percent_total"], metric_tag=s["metric_tag"],
                            parent=None if s["parent"] is None else made[s["parent"]]))
    scan.segments.extend(made)
    scan.issues.extend(Issue(segment=made[i.pop("segment")], **i) for i in [dict(i) for i in issues])
    scan.issuesaggregate.extend(IssueAggregate(**a) for a in aggregates)
    scan.metrics.extend(Metric(**m) for m in metrics)
    return scan


def store_native(path, plain):
    session_module._use_dsn(f"sqlite:///{path}")
    session = get_session()
    scan = native_records(plain)
    started = time.perf_counter()
    session.add(scan)
    session.commit()
    elapsed = time.perf_counter() - started
    session.close()
    return elapsed


def store_python(path, plain):
    # The same schema, made by the library, so that both sides write the same tables.
    session_module._use_dsn(f"sqlite:///{path}")
    get_session().close()
    segments, issues, aggregates, metrics = plain
    started = time.perf_counter()
    db = sqlite3.connect(path)
    new_id = lambda: uuid.uuid4().hex[:22]  # noqa: E731
    now = time.strftime("%Y-%m-%d %H:%M:%S.000000", time.gmtime())
    with db:
        cursor = db.execute("INSERT INTO scantype (name) VALUES (?)", ("DATA ISSUES",))
        scan_id = new_id()
        db.execute("INSERT INTO scan (id, scantype_id, name, created) VALUES (?, ?, ?, ?)",
                   (scan_id, cursor.lastrowid, "Scan 1", now))
        db.execute("INSERT INTO scanconfig (id, scan_id, config) VALUES (?, ?, ?)",
                   (new_id(), scan_id, json.dumps({"limit": 10000})))
        segment_ids = [new_id() for _ in segments]
        db.executemany(
            "INSERT INTO segment (id, scan_id, name, business_rule, volume, volume_percent_total, parent_id, "
            "metric_tag) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            [(segment_ids[n], scan_id, s["name"], s["business_rule"], s["volume"], s["volume_percent_total"],
              None if s["parent"] is None else segment_ids[s["parent"]], s["metric_tag"])
             for n, s in enumerate(segments)])
        db.executemany(
            "INSERT INTO issue (id, scan_id, segment_id, issue, feature, metric, metric_value, measure, "
            "measure_value, lower_threshold, upper_threshold, value, record) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            [(new_id(), scan_id, segment_ids[i["segment"]], i["issue"], i["feature"], i["metric"],
              None if math.isnan(i["metric_value"]) else i["metric_value"], i["measure"], i["measure_value"],
              i["lower_threshold"], i["upper_threshold"], i["value"], None) for i in issues])
        db.executemany(
            "INSERT INTO issueaggregate (id, scan_id, issue_name, feature_count, segment_count, "
            "issues_tested_count, issues_found_count, metric, measure, lower_threshold, upper_threshold, params) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            [(new_id(), scan_id, a["issue_name"], a["feature_count"], a["segment_count"], a["issues_tested_count"],
              a["issues_found_count"], a["metric"], None, a["lower_threshold"], a["upper_threshold"],
              json.dumps(a["params"])) for a in aggregates])
        db.executemany(
            "INSERT INTO metric (id, scan_id, name, value, privileged, unprivileged) VALUES (?, ?, ?, ?, ?, ?)",
            [(new_id(), scan_id, m["name"], m["value"], m["privileged"], m["unprivileged"]) for m in metrics])
    db.close()
    return time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    runs = parser.parse_args().runs
    plain = plain_scan()
    native, python = [], []
    with tempfile.TemporaryDirectory() as folder:
        for run in range(runs):
            native.append(store_native(Path(folder) / f"native{run}.db", plain))
            python.append(store_python(Path(folder) / f"python{run}.db", plain))
    native_s, python_s = statistics.median(native), statistics.median(python)
    print(f"scan of {ISSUES} issues, {SEGMENTS} segments, {AGGREGATES} aggregates, {METRICS} metrics; {runs} runs")
    print(f"native session add + commit: {native_s * 1000:.1f} ms (median)")
    print(f"python sqlite3 executemany:  {python_s * 1000:.1f} ms (median)")
    print(f"ratio python / native: {python_s / native_s:.2f}")


if __name__ == "__main__":
    main()
