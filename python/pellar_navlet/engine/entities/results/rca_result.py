"""The results of an RCA run: root-cause contexts, lineage subgraph and interpretation."""

from pellar_navlet._native.engine.entities.results.rca_result import RCAResults, feature_in_result, interpret_context

__all__ = ["RCAResults", "feature_in_result", "interpret_context"]
