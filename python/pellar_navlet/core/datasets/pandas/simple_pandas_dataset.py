"""The plain pandas dataset and its prediction cache."""

from pellar_navlet._native.core.datasets.pandas.simple_pandas_dataset import (
    SimplePandasDataset,
    SimplePandasPredictionCache,
)

__all__ = ["SimplePandasPredictionCache", "SimplePandasDataset"]
