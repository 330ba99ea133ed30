"""Root-cause analysis along the lineage of a scanned script."""

from pellar_navlet.engine.implementations.rca.pellar_rca_runner import PellarLineageRCARunner

__all__ = ["PellarLineageRCARunner"]
