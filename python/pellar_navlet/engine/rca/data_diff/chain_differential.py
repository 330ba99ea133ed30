"""The comparison of every step of a model's lineage chains with its parent."""

from pellar_navlet._native.engine.rca.data_diff import ChainDifferential, SingleChainDifferential

__all__ = ["ChainDifferential", "SingleChainDifferential"]
