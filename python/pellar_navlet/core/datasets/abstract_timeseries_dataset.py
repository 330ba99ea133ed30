"""The interface of univariate time series."""

from pellar_navlet._native.core.datasets.abstract_timeseries_dataset import AbstractTimeseriesDataset, V

__all__ = ["AbstractTimeseriesDataset", "V"]
