"""The repository through which the daemon asks the recommenders."""

from pellar_navlet._native.engine.implementations.test_recommenders import RecommenderRepository

__all__ = ["RecommenderRepository"]
