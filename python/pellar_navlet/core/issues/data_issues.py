"""Data issues: a named problem of one feature of a compared dataset, and its builder."""

from pellar_navlet._native.core.issues.data_issues import DataIssue, DataIssueBuilder

__all__ = ["DataIssue", "DataIssueBuilder"]
