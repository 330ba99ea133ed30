"""Model tests bound to a model and its training and validation data."""

from pellar_navlet._native.engine.implementations.test_recommenders import ModelTestRecommender

__all__ = ["ModelTestRecommender"]
