"""The result vocabulary of scans, pipelines and native tests."""

from pellar_navlet.core.issues.data_issues import DataIssue, DataIssueBuilder
from pellar_navlet.core.issues.issues import (
    DEFAULT_ISSUE_LIMIT,
    Issue,
    IssueAggregate,
    IssueBuilder,
    Segment,
    SegmentBuilder,
    find_segment_parent,
)

__all__ = [
    "Issue",
    "IssueAggregate",
    "IssueBuilder",
    "Segment",
    "SegmentBuilder",
    "find_segment_parent",
    "DataIssue",
    "DataIssueBuilder",
    "DEFAULT_ISSUE_LIMIT",
]
