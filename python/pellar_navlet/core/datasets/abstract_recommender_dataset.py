"""The interface of recommender datasets."""

from pellar_navlet._native.core.datasets.abstract_recommender_dataset import (
    AbstractRecommenderDataset,
    RecommenderDataSegment,
    RecommenderDatasetBackend,
    S,
    T,
)

__all__ = ["AbstractRecommenderDataset", "RecommenderDataSegment", "RecommenderDatasetBackend", "S", "T"]
