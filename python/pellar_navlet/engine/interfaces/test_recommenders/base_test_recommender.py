"""The common base of the test recommenders."""

from pellar_navlet._native.engine.interfaces.test_recommenders.base_test_recommender import BaseTestRecommender

__all__ = ["BaseTestRecommender"]
