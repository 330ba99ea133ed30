"""Objects to represent scan results to the end user"""

from pellar_navlet._native.core.scans import Aggregate, Issue, Scan, Segment, populate_record

__all__ = ["Aggregate", "Issue", "Scan", "Segment", "populate_record"]
