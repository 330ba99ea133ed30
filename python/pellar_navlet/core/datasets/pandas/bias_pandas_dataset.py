"""The pandas dataset with a protected attribute and its prediction cache."""

from pellar_navlet._native.core.datasets.pandas.bias_pandas_dataset import (
    BiasPandasDataset,
    BiasPandasPredictionCache,
)

__all__ = ["BiasPandasPredictionCache", "BiasPandasDataset"]
