"""The univariate time series over pandas, indexed by time."""

from pellar_navlet._native.core.datasets.pandas.timeseries_dataset import PandasTimeSeriesDataset

__all__ = ["PandasTimeSeriesDataset"]
