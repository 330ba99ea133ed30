"""Root-cause analysis of failed tests along the lineage of a scanned script."""

from pellar_navlet.engine.implementations.rca.pellar_rca_runner import PellarLineageRCARunner
from pellar_navlet.engine.implementations.rca.pellar_rca_recommender import PellarRCARecommender

__all__ = ["PellarLineageRCARunner", "PellarRCARecommender"]
