"""The test recommender contract."""

from pellar_navlet.engine.interfaces.test_recommenders.base_test_recommender import BaseTestRecommender

__all__ = ["BaseTestRecommender"]
