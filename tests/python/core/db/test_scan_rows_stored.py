"""A scan's result rows as the scan events store them: the same rows, value for value, as those
of a database written by the record flush they replaced (kept in data/ as JSON), and read back
whole through the records."""

import json
import math
import pathlib

import numpy as np
import pytest

import pellar_navlet.core.db  # noqa: F401  (registers the handlers)
from pellar_navlet.core.db.handlers import create_issue_record, create_issueaggregate_record, create_segment_record
from pellar_navlet.core.db.models import Scan
from pellar_navlet.core.db.models.session import get_session

from scan_rows_scenario import aggregate, issue, read_scans, segment, write_scans

WRITTEN_BEFORE = pathlib.Path(__file__).parent / "data" / "scan_rows_written_before.json"


def test_every_result_row_equals_the_one_the_record_flush_stored(library_db, tmp_path):
    write_scans()
    assert read_scans(tmp_path / "library.db") == json.loads(WRITTEN_BEFORE.read_text())


def test_the_stored_scan_reads_its_results_back_as_records(library_db, tmp_path):
    write_scans()
    stored = read_scans(tmp_path / "library.db")
    session = get_session()()
    scans = sorted(session.query(Scan).all(), key=lambda scan: scan.name)
    for index, scan in enumerate(scans):
        mine = [row for row in stored["segment"] if row["scan_id"] == index]
        assert [s.name for s in scan.segments] == [row["name"] for row in mine]
        assert [i.issue for i in scan.issues] == [row["issue"] for row in stored["issue"] if row["scan_id"] == index]
        assert len(scan.metrics) == sum(row["scan_id"] == index for row in stored["metric"])
        assert scan.config.scan_id == scan.id
        for record in scan.issues:
            assert record.segment is None or record.segment.scan is scan
    child = next(s for s in scans[1].segments if s.name == "child")
    assert child.parent.name == "all" and [s.name for s in child.children] == ["grandchild"]


def test_unsaved_records_hold_the_values_their_rows_store(library_db):
    row = create_segment_record(segment("young", "age < 30", tags={"b", "a"}))
    assert (row.name, row.business_rule, row.volume, row.volume_percent_total, row.metric_tag, row.id) == (
        "young", "age < 30", 4.0, 0.75, ":a:b:", None)
    segments = [row, create_segment_record(segment("old", "age > 60"))]
    found = create_issue_record(segments, issue("drift", 0, "old", metric_value=math.nan, value=3))
    assert found.segment is segments[1] and (found.feature, found.value, found.record) == ("0", "3", "")
    assert math.isnan(found.metric_value) and found.measure == ""
    assert create_issue_record(segments, issue("drift", "a", "nowhere")).segment is None
    combined = create_issueaggregate_record(aggregate("drift", ["b"], ["old", "young"], 4, 1))
    assert (combined.feature_count, combined.segment_count, combined.params) == (1.0, 2.0, ["b"])


# (an aggregate's features, the names its row stores). A set has no order of its own (its texts
# come out in an order that changes with each process's hash seed): its names are stored
# ascending, numbers before texts; a list keeps its order.
FEATURE_NAMES = [
    ({"signup", "charges", "plan", "region", "gender", "calls"}, ["calls", "charges", "gender", "plan", "region", "signup"]),
    ({8, 1}, [1, 8]),
    (frozenset({np.int64(12), "x", 3}), [3, 12, "x"]),
    (["region", "calls"], ["region", "calls"]),
]


@pytest.mark.parametrize("features, stored", FEATURE_NAMES)
def test_an_aggregates_features_are_stored_in_one_order(features, stored):
    row = create_issueaggregate_record(aggregate("drift", features, [], 2, 1))
    assert row.params == stored and row.feature_count == len(stored)
