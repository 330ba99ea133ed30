"""The interface of univariate time series."""

from pellar_navlet._native.core.datasets.abstract_timeseries_dataset import AbstractTimeseriesDataset

__all__ = ["AbstractTimeseriesDataset"]
