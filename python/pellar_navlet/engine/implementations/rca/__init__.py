"""Root-cause analysis of failed tests."""

from pellar_navlet.engine.implementations.rca.pellar_rca_recommender import PellarRCARecommender

__all__ = ["PellarRCARecommender"]
