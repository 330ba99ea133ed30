"""The missing and unknown category scan."""

from pellar_navlet._native.core.snapshots.snapshot_scans.missing_unknown_feature_scan import (
    MissingUnknownFeatureCategoryScan,
    find_missing_and_unknown_categoies,
)

__all__ = ["MissingUnknownFeatureCategoryScan", "find_missing_and_unknown_categoies"]
