"""The RCA recommender contract."""

from pellar_navlet._native.engine.interfaces.rca.abstract_rca_recommender import AbstractRCARecommender

__all__ = ["AbstractRCARecommender"]
