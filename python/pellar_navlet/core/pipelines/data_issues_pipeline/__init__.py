"""The data-issues pipelines."""
