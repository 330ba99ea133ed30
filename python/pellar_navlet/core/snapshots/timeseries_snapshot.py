"""The snapshot kind of time-series datasets."""

from pellar_navlet._native.core.snapshots.timeseries_snapshot import (
    AggregateIssuesType,
    IssuesType,
    ScanResult,
    SegmentsType,
    TimeseriesSnapshot,
    TimeseriesSnapshotManager,
    output_to_dataframe,
)

__all__ = [
    "AggregateIssuesType",
    "IssuesType",
    "ScanResult",
    "SegmentsType",
    "TimeseriesSnapshot",
    "TimeseriesSnapshotManager",
    "output_to_dataframe",
]
