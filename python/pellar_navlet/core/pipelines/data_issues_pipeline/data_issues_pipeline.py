"""The data-issues pipelines."""

from pellar_navlet._native.core.pipelines.data_issues_pipeline.data_issues_pipeline import (
    IdentifyDataIssuesPipeline,
    IdentifySoloDatasetIssuesPipeline,
)

__all__ = ["IdentifyDataIssuesPipeline", "IdentifySoloDatasetIssuesPipeline"]
