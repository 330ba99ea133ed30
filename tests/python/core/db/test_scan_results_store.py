"""A finished scan's results saved in one commit and read back whole by another process."""

import json

from library_processes import run_python

SCAN = r'''
import datetime, json, math, sqlite3, sys
from pellar_navlet.core.db.models import (Data, DataConfig, Issue, IssueAggregate, Metric, Model, Project, Scan,
    ScanConfig, ScanStatus, ScanType, Segment, Snapshot, User, get_session)
from pellar_navlet.core.db.models.session import get_dsn
from pellar_navlet.core.db.serializer import json_serializer

def plain(value):
    if isinstance(value, float) and math.isnan(value):
        return None
    if isinstance(value, datetime.datetime):
        return value.isoformat()
    if hasattr(value, "name") and type(value).__name__ == "ScanStatus":
        return value.name
    return value

def row(record, relations=()):
    shown = {name: plain(getattr(record, name)) for name in type(record).__table_columns__}
    for name in relations:
        target = getattr(record, name)
        shown[name] = None if target is None else target.id
    return shown

def dump(scan):
    def rows(items, relations=()):
        return sorted((row(item, relations) for item in items), key=lambda shown: shown["id"])
    segments = list(scan.segments)
    return {
        "scan": row(scan, ("snapshot", "type")),
        "duration": scan.duration,
        "config": row(scan.config),
        "type": row(scan.type),
        "snapshot": row(scan.snapshot, ("project", "model", "data", "comparison_data")),
        "project_owner": scan.snapshot.project.owner.username,
        "data_config": row(scan.snapshot.data.config, ("data",)),
        "segments": rows(segments, ("scan", "parent")),
        "children": {segment.id: sorted(child.id for child in segment.children) for segment in segments},
        "issues": rows(scan.issues, ("scan", "segment")),
        "aggregates": rows(scan.issuesaggregate, ("scan",)),
        "metrics": rows(scan.metrics, ("scan",)),
    }

def as_stored(shown):
    # What the database gives back: JSON columns through the column writer.
    for key in ("config",):
        shown["config"]["config"] = json.loads(json_serializer(shown["config"]["config"]))
    shown["data_config"]["config_details"] = json.loads(json_serializer(shown["data_config"]["config_details"]))
    for aggregate in shown["aggregates"]:
        aggregate["params"] = json.loads(json_serializer(aggregate["params"]))
    return shown

session = get_session()
if sys.argv[1] == "write":
    owner = User.get_current_user(session)
    data = Data(name="loans", hash="abc123", config=DataConfig(config_details={"dataset": {"label": "y", "w": math.nan}}))
    snapshot = Snapshot(name="s1", project=Project(name="p", owner=owner), data=data, comparison_data=data,
                        model=Model(architecture="RandomForest", label="rf"), significant_features="a,b")
    start = datetime.datetime(2024, 5, 1, 10, 0, 0)
    scan = Scan(name="Scan 1", type=ScanType(name="DATA ISSUES"), snapshot=snapshot, status=ScanStatus.COMPLETED,
                start_time=start, end_time=start + datetime.timedelta(seconds=1.5),
                config=ScanConfig(config={"limit": 10000, "bounds": (0.1, math.inf)}))
    segments = []
    for i in range(1000):
        segment = Segment(name=f"seg{i}", business_rule=f"x > {i}", volume=float(i), volume_percent_total=i / 1000,
                          metric_tag="accuracy:drift", parent=segments[i // 10 - 1] if i >= 10 else None)
        segments.append(segment)
        scan.segments.append(segment)
    for i in range(10000):
        scan.issues.append(Issue(issue="drift", feature=f"f{i % 37}", segment=segments[i % 1000], metric="accuracy",
                                 metric_value=math.nan if i % 7 == 0 else i / 3, measure="psi", measure_value=0.5,
                                 lower_threshold=0.0, upper_threshold=1.0, value=str(i), record=None))
    for i in range(40):
        scan.issuesaggregate.append(IssueAggregate(issue_name=f"kind{i}", feature_count=3, segment_count=2.0,
                                                   issues_tested_count=10.0, issues_found_count=4.0, metric="m",
                                                   measure=None, lower_threshold=0.0, upper_threshold=1.0,
                                                   params=[f"f{i}", math.nan]))
    for i in range(300):
        scan.metrics.append(Metric(name=f"metric{i}", value=None if i % 2 else i * 0.25,
                                   privileged=i * 0.5 if i % 2 else None, unprivileged=i * 0.125 if i % 2 else None))
    session.add(scan)
    session.flush()
    other = sqlite3.connect(get_dsn()[len("sqlite:///"):], timeout=0.1)
    try:
        visible_before_commit = other.execute("SELECT count(*) FROM issue").fetchone()[0]
    except sqlite3.OperationalError:  # the write transaction holds the file
        visible_before_commit = 0
    session.commit()
    print(json.dumps({"id": scan.id, "visible_before_commit": visible_before_commit, "dump": as_stored(dump(scan))}))
else:
    print(json.dumps(dump(session.get(Scan, sys.argv[2]))))
'''

COLUMNS = """
from pellar_navlet.core.db.models import Base
for record in Base.__subclasses__():
    if record.__tablename__ in Base.metadata.tables:
        record.__table_columns__ = Base.metadata.tables[record.__tablename__].columns
"""


def test_a_scan_of_ten_thousand_issues_is_saved_in_one_commit_and_read_back_whole(library_env):
    script = COLUMNS + SCAN
    written = json.loads(run_python(script, library_env, "write"))
    assert written["visible_before_commit"] == 0
    read = json.loads(run_python(script, library_env, "read", written["id"]))
    assert read == written["dump"]
    assert len(read["issues"]) == 10000 and len(read["segments"]) == 1000 and len(read["metrics"]) == 300
    assert read["duration"] == 1.5 and read["scan"]["status"] == "COMPLETED"
    assert read["config"]["config"] == {"limit": 10000, "bounds": [0.1, "inf"]}
    assert read["aggregates"][0]["feature_count"] == 3.0 and read["aggregates"][0]["params"][1] == "nan"
    top = [s for s in read["segments"] if s["parent"] is None]
    assert len(top) == 10 and all(s["parent_id"] == s["parent"] for s in read["segments"])
    assert sum(len(children) for children in read["children"].values()) == 990
    assert read["snapshot"]["data"] == read["snapshot"]["comparison_data"] == read["data_config"]["data"]
    assert read["project_owner"] == "demo"
    assert sum(issue["metric_value"] is None for issue in read["issues"]) == len(range(0, 10000, 7))
