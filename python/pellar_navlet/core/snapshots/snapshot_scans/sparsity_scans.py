"""The sparsity scan."""

from pellar_navlet._native.core.snapshots.snapshot_scans.sparsity_scans import SparsityScan

__all__ = ["SparsityScan"]
