"""The pool of RCA plans: the JSON files of the folder `config` beside this module."""

from pellar_navlet._native.engine.rca.rca_config_pool import RCAConfigTestPool

__all__ = ["RCAConfigTestPool"]
