"""Categorical-data tests between a dataset and its parents."""

from pellar_navlet._native.engine.implementations.test_recommenders import CategoricalDataTestRecommender

__all__ = ["CategoricalDataTestRecommender"]
