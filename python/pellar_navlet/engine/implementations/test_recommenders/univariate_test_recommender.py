"""Univariate tests for a data state with a numeric column."""

from pellar_navlet._native.engine.implementations.test_recommenders import UnivariateTestRecommender

__all__ = ["UnivariateTestRecommender"]
