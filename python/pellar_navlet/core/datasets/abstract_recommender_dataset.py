"""The interface of recommender datasets."""

from pellar_navlet._native.core.datasets.abstract_recommender_dataset import AbstractRecommenderDataset

__all__ = ["AbstractRecommenderDataset"]
