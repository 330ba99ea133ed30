"""Issues, issue aggregates and segments, with their builders."""

from pellar_navlet._native.core.issues.issues import (
    DEFAULT_ISSUE_LIMIT,
    Issue,
    IssueAggregate,
    IssueBuilder,
    Segment,
    SegmentBuilder,
    find_segment_parent,
)

__all__ = [
    "DEFAULT_ISSUE_LIMIT",
    "Issue",
    "IssueAggregate",
    "IssueBuilder",
    "Segment",
    "SegmentBuilder",
    "find_segment_parent",
]
