"""Define Abstract Dataset class"""

from pellar_navlet._native.core.datasets.abstract_dataset import (
    AbstractDataset,
    DatasetSegment,
    PredictionCache,
    S,
    T,
)

__all__ = ["AbstractDataset", "DatasetSegment", "PredictionCache", "S", "T"]
