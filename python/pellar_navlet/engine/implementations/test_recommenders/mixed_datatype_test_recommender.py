"""Mixed-datatype tests chosen by probes over a sample of the data."""

from pellar_navlet._native.engine.implementations.test_recommenders import MixedDatatypesTestRecommender

__all__ = ["MixedDatatypesTestRecommender"]
