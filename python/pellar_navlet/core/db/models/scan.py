"""Information and results about a scan"""

from pellar_navlet._native.core.db.models.scan import (
    SCAN_TYPE_MAP,
    Issue,
    IssueAggregate,
    Metric,
    Scan,
    ScanConfig,
    ScanStatus,
    ScanType,
    Segment,
)

__all__ = [
    "SCAN_TYPE_MAP",
    "Issue",
    "IssueAggregate",
    "Metric",
    "Scan",
    "ScanConfig",
    "ScanStatus",
    "ScanType",
    "Segment",
]
