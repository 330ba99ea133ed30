"""A least-recently-used cache."""

from pellar_navlet._native.engine.utils.cache_utils import LRUCache

__all__ = ["LRUCache"]
