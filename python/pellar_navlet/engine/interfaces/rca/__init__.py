"""The RCA recommender and runner contracts."""

from pellar_navlet.engine.interfaces.rca.abstract_rca_recommender import AbstractRCARecommender
from pellar_navlet.engine.interfaces.rca.abstract_rca_runner import AbstractRCARunner

__all__ = ["AbstractRCARecommender", "AbstractRCARunner"]
