"""The test pool: the packaged test configurations of the folder `config` beside this module, by category."""

from pellar_navlet._native.engine.test_pool import CategoryTestLookup, ConfigTestPool

__all__ = ["CategoryTestLookup", "ConfigTestPool"]
