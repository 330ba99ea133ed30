"""Data findings of a comparison dataset against a base dataset."""

from pellar_navlet._native.core.pipelines.data_issues_pipeline.core import get_abstractdataset_issues, get_data_issues

__all__ = ["get_abstractdataset_issues", "get_data_issues"]
