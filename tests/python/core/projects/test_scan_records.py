"""The read-back records of stored scans: filled from rows by field name, immutable, compared field by field."""

import dataclasses
from types import SimpleNamespace

import pytest

from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.scans import Aggregate, Issue, Scan, Segment, populate_record

from project_records import churn_frame, rows


def segment_row(**changes):
    values = dict(name="all", business_rule="", volume=10.0, volume_percent_total=1.0, metric_tag="t",
                  id="ignored", parent_id=None)
    values.update(changes)
    return SimpleNamespace(**values)


class TestPopulateRecord:
    def test_fields_come_from_the_row_and_extras_take_their_place(self):
        class Row:
            business_rule, volume, volume_percent_total, metric_tag = "`a` > 1", 3.0, 0.3, None

            @property
            def name(self):
                raise AssertionError("an extra property's attribute is never read")

        record = populate_record(Segment, Row(), name="renamed")
        assert record == Segment("renamed", "`a` > 1", 3.0, 0.3, None)
        assert populate_record(Segment, segment_row()) == populate_record(Segment, segment_row())
        assert hash(populate_record(Segment, segment_row())) == hash(Segment("all", "", 10.0, 1.0, "t"))

    def test_missing_attributes_and_unknown_extras_fail(self):
        with pytest.raises(AttributeError):
            populate_record(Issue, segment_row())
        with pytest.raises(TypeError):
            populate_record(Segment, segment_row(), colour=1)

    def test_records_are_immutable(self):
        record = Segment("all", "", 1.0, 1.0, None)
        with pytest.raises(dataclasses.FrozenInstanceError):
            record.name = "other"
        assert [f.name for f in dataclasses.fields(Aggregate)][:2] == ["issue_name", "feature_count"]


def test_stored_scans_read_back_with_float_counts_and_their_type_name(library_file):
    from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder

    project = open_project("read back")
    dataset = SimpleDatasetBuilder.dataset(features=churn_frame(rows=200), label="churned")
    snapshot = project.snapshots.create(name="s", dataset=dataset, comparison_dataset=dataset, model=None)
    snapshot.scan_outliers(threshold=1.0)
    with pytest.raises(ValueError, match="^No appplicable drift measures available.$"):
        snapshot.scan_drift_metrics(drift_measures=[])
    first, failed = snapshot.get_all_scans()
    assert isinstance(first, Scan) and first.type == "OUTLIER" and first.status.value == "completed"
    assert failed.type == "DRIFT METRICS" and failed.status.value == "failed" and failed.end_time is not None
    assert failed.segments == [] and failed.issues == [] and failed.aggregates == []
    assert isinstance(first.aggregates[0].issues_found_count, float) and first.issues
    assert snapshot.get_all_scans()[0] == first
    assert [r["status"] for r in rows(library_file, "scan")] == ["COMPLETED", "FAILED"]
    with pytest.raises(TypeError):
        hash(first)
