"""Distribution-difference tests between a dataset and its ancestors."""

from pellar_navlet._native.engine.implementations.test_recommenders import DistributionChangesTestRecommender

__all__ = ["DistributionChangesTestRecommender"]
