"""The pool of packaged test configurations."""

from pellar_navlet.engine.test_pool.config_test_pool import ConfigTestPool

__all__ = ["ConfigTestPool"]
