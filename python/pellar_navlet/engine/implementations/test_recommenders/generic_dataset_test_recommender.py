"""General one-dataset tests."""

from pellar_navlet._native.engine.implementations.test_recommenders import GenericDatasetTestRecommender

__all__ = ["GenericDatasetTestRecommender"]
