"""The RCA recommender: the pool's plan for a failed test, with the test's parameters applied."""

from pellar_navlet._native.engine.implementations.rca.pellar_rca_recommender import PellarRCARecommender

__all__ = ["PellarRCARecommender"]
