"""The recommender dataset over pandas frames."""

from pellar_navlet._native.core.datasets.pandas.base_pandas_recommender_dataset import PandasRecommenderDataset

__all__ = ["PandasRecommenderDataset"]
