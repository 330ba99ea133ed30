"""Segment summaries: the record every segment tree reports a segment as."""

from pellar_navlet._native.core.algorithms.segment_types import SegmentSummary, SegmentSummaryDict

__all__ = ["SegmentSummary", "SegmentSummaryDict"]
