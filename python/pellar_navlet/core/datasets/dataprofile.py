"""Data profiles of datasets and of their columns."""

from pellar_navlet._native.core.datasets.dataprofile import (
    DataProfile,
    DatasetType,
    FeatureDataProfile,
    FeatureType,
)

__all__ = ["DataProfile", "DatasetType", "FeatureDataProfile", "FeatureType"]
