"""Chart summaries and feature profiles of datasets."""

from pellar_navlet._native.core.db.models.charting import ChartSubmission, DataFeatureProfile

__all__ = ["ChartSubmission", "DataFeatureProfile"]
