"""The scan contract: the run between the scan events, the stored scan's outcome and the
three frames."""

import os
import sqlite3
import subprocess
import sys
import textwrap
import warnings

import pandas as pd
import pytest

from pellar_navlet.core.issues.issues import IssueAggregate, IssueBuilder, SegmentBuilder
from pellar_navlet.core.snapshots.snapshot_scans.abstract_scan import (
    DEFAULT_ISSUE_LIMIT,
    AbstractSnapshotScan,
    output_to_dataframe,
)
from pellar_navlet.core.snapshots.snapshot_scans.scan_results import ScanResult
from pellar_navlet.core.snapshots.types import SnapshotScanType


def a_result(metrics=None, issues=2):
    segment = SegmentBuilder().reset().add_name("all").add_tag({"m"}).add_business_rule("all").add_mask([]).build()
    issue = IssueBuilder().reset().add_issue_name("m_above_threshold").add_segment("all").add_threshold((0.0, 1.0)).build()
    aggregate = IssueAggregate(name="m_above_threshold", threshold=(0.0, 1.0))
    return ScanResult([segment], [issue] * issues, [aggregate], {"m": 0.5} if metrics is None else metrics)


def scan_class(calls, result=None, error=None):
    class Recorded(AbstractSnapshotScan):
        @classmethod
        def execute(cls, *, snapshot, **kwargs):
            calls.append(("execute", snapshot, kwargs))
            if error is not None:
                raise error
            return result if result is not None else a_result()

        @classmethod
        def get_scan_type(cls):
            calls.append(("type",))
            return SnapshotScanType.DRIFT_METRICS

        @classmethod
        def get_scan_name(cls):
            calls.append(("name",))
            return "recorded"

        @classmethod
        def get_description(cls):
            return "Records its calls."

        @classmethod
        def get_scan_parameters(cls):
            return {}

    return Recorded


def test_a_run_raises_both_events_around_execute_and_answers_three_frames(bus, make_snapshot):
    calls = []
    snapshot = make_snapshot()
    result = a_result()
    segments, issues, aggregates = scan_class(calls, result).scan(snapshot=snapshot, features=["a"], limit=None)
    assert calls == [("type",), ("execute", snapshot, {"features": ["a"], "limit": None}), ("name",)]
    (started, start_args), (finished, finish_args) = bus.events
    assert (started, finished) == ("scan-started", "scan-execution-finished")
    assert start_args[0] is snapshot and start_args[2] == SnapshotScanType.DRIFT_METRICS
    assert finish_args[1] is bus.records[0].stored and finish_args[2] is result and finish_args[3] == "recorded"
    assert bus.records[0].status == "COMPLETED"
    assert list(segments.columns) == ["name", "business_rule", "mask", "tags", "is_global", "number_of_samples",
                                      "total_number_of_samples", "raw_business_rule", "parent_segment_business_rule"]
    assert list(issues.columns) == ["name", "feature", "segment", "measure", "measure_value", "metric", "metric_value",
                                    "threshold", "value", "record", "error_overview", "impact_analysis",
                                    "recommended_actions", "potential_causes"]
    assert len(issues) == 2 and issues.iloc[0].equals(issues.iloc[1])
    assert list(aggregates.columns) == ["name", "metric", "measure", "features", "segments", "total_issues_tested",
                                        "issues_found", "threshold"]
    assert aggregates.loc[0, "threshold"] == (0.0, 1.0)


def test_an_empty_result_gives_three_empty_frames_with_their_columns(bus, make_snapshot):
    frames = scan_class([], ScanResult([], [], [], {"m": 1.0})).scan(snapshot=make_snapshot())
    assert [frame.shape for frame in frames] == [(0, 9), (0, 14), (0, 8)]
    assert list(frames[1].columns[:4]) == ["name", "feature", "segment", "measure"]
    assert bus.records[0].result.metrics == {"m": 1.0}


def test_the_empty_frames_keep_their_field_types_and_each_result_has_its_own():
    first = output_to_dataframe(ScanResult([], [], [], {}))
    kinds = [dict(frame.dtypes.astype(str)) for frame in first]
    assert {name: kinds[0][name] for name in ("mask", "is_global", "number_of_samples")} == {
        "mask": "object", "is_global": "bool", "number_of_samples": "int64"}
    assert (kinds[1]["measure_value"], kinds[1]["threshold"]) == ("float64", "object")
    assert (kinds[2]["issues_found"], kinds[2]["features"]) == ("int64", "object")
    # A caller that fills or reshapes the frames it was given changes no later result's.
    for frame in first:
        with warnings.catch_warnings():
            # pandas 3 warns that a None row turns the empty frame's truth column to objects.
            warnings.filterwarnings("ignore", "Setting an item of incompatible dtype")
            frame.loc[0] = [None] * frame.shape[1]
        frame["added"] = 1
        frame.attrs["kept"] = True
    again = output_to_dataframe(ScanResult([], [], [], {}))
    assert [frame.shape for frame in again] == [(0, 9), (0, 14), (0, 8)]
    assert [dict(frame.dtypes.astype(str)) for frame in again] == kinds
    assert all(frame.attrs == {} and isinstance(frame.index, pd.RangeIndex) for frame in again)


def test_without_a_start_handler_the_run_fails_on_the_missing_scan_before_execute(bus, make_snapshot):
    bus.fill_scan_ref = False
    calls = []
    with pytest.raises(KeyError, match="scan"):
        scan_class(calls).scan(snapshot=make_snapshot())
    assert calls == [("type",)]


@pytest.mark.parametrize(
    "error, finish_error",
    [(RuntimeError("execute broke"), None), (None, OSError("disk full"))],
    ids=["execute raises", "finish handler raises"],
)
def test_a_failed_run_marks_the_stored_scan_failed_and_raises_the_original_error(bus, make_snapshot, error,
                                                                                  finish_error):
    bus.finish_error = finish_error
    expected = error or finish_error
    with pytest.raises(type(expected)) as raised:
        scan_class([], error=error).scan(snapshot=make_snapshot())
    assert raised.value is expected
    assert bus.failed == bus.records and bus.records[0].status == "FAILED"
    assert [event for event, _ in bus.events].count("scan-execution-finished") == (0 if error else 1)


def test_a_non_float_metric_is_refused_by_the_finish_handler_and_the_scan_fails(bus, make_snapshot):
    with pytest.raises(ValueError, match="Metric m has unknown value: 1"):
        scan_class([], a_result(metrics={"m": 1})).scan(snapshot=make_snapshot())
    assert bus.records[0].status == "FAILED"


def test_a_scan_in_a_process_that_never_loaded_the_database_package_is_stored(tmp_path):
    script = textwrap.dedent("""
        import sys
        from pellar_navlet.core.snapshots.snapshot_scans.abstract_scan import AbstractSnapshotScan
        from pellar_navlet.core.snapshots.snapshot_scans.scan_results import ScanResult
        from pellar_navlet.core.snapshots.types import SnapshotScanType
        assert "pellar_navlet.core.db" not in sys.modules

        class Plain(AbstractSnapshotScan):
            execute = classmethod(lambda cls, *, snapshot, **kwargs: ScanResult([], [], [], {"m": 1.0}))
            get_scan_type = classmethod(lambda cls: SnapshotScanType.DRIFT_METRICS)
            get_scan_name = classmethod(lambda cls: "plain")
            get_description = classmethod(lambda cls: "A scan with nothing to find.")
            get_scan_parameters = classmethod(lambda cls: {})

        class Snapshot:
            id = "snapshot-7"

        Plain.scan(snapshot=Snapshot())
    """)
    env = dict(os.environ, XDG_DATA_HOME=str(tmp_path))
    subprocess.run([sys.executable, "-c", script], env=env, check=True, cwd=tmp_path)
    with sqlite3.connect(tmp_path / "pellar_navlet" / "pellar_navlet_core.db") as stored:
        assert stored.execute("SELECT snapshot_id, status FROM scan").fetchall() == [("snapshot-7", "COMPLETED")]


def test_contract_constants_and_types():
    assert DEFAULT_ISSUE_LIMIT == 10000
    assert ScanResult._fields == ("segments", "issues", "aggregate_issues", "metrics")
    result = a_result()
    assert result[0] is result.segments and result[3] is result.metrics
    with pytest.raises(AttributeError):
        result.metrics = {}
    assert [member.value for member in SnapshotScanType][:2] == ["ACCURACY METRICS RCA", "ACCURACY METRICS"]
    assert SnapshotScanType.DISTRIBUTION_CHANGE == "DISTRIBUTION_CHANGE"
    assert SnapshotScanType.MISSING_DATA.value == "MISSING DATA"
    assert len(output_to_dataframe(result)) == 3


def test_the_base_and_a_partial_subclass_refuse_instances_and_a_whole_one_is_built():
    with pytest.raises(TypeError, match="Can't instantiate abstract class AbstractSnapshotScan with abstract methods "
                                        "execute, get_description, get_scan_name, get_scan_parameters, get_scan_type"):
        AbstractSnapshotScan()

    class Partial(AbstractSnapshotScan):
        @classmethod
        def execute(cls, *, snapshot, **kwargs):
            return a_result()

    with pytest.raises(TypeError, match="abstract methods get_description, get_scan_name, get_scan_parameters"):
        Partial()
    with pytest.raises(NotImplementedError, match="get_scan_name is not implemented by Partial."):
        Partial.get_scan_name()
    assert isinstance(scan_class([])(), AbstractSnapshotScan)
    assert AbstractSnapshotScan.__abstractmethods__ == {"execute", "get_description", "get_scan_name",
                                                        "get_scan_parameters", "get_scan_type"}
