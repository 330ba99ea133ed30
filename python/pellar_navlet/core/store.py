"""The working memory of a pipeline run."""

from pellar_navlet._native.core.store import NO_PICKLE_ITEMS, Store

__all__ = ["NO_PICKLE_ITEMS", "Store"]
