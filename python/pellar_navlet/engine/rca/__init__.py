"""Root-cause analysis: the packaged pool of RCA plans."""

from pellar_navlet.engine.rca.rca_config_pool import RCAConfigTestPool

__all__ = ["RCAConfigTestPool"]
