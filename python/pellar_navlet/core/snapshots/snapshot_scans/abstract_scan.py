"""The scan contract: the base of every snapshot scan and its run."""

from pellar_navlet._native.core.snapshots.snapshot_scans.abstract_scan import (
    DEFAULT_ISSUE_LIMIT,
    AbstractSnapshotScan,
    ScanResultDataframes,
    output_to_dataframe,
)

__all__ = ["DEFAULT_ISSUE_LIMIT", "AbstractSnapshotScan", "ScanResultDataframes", "output_to_dataframe"]
