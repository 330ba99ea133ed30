"""The engine's utilities."""

from pellar_navlet.engine.utils.cache_utils import LRUCache
from pellar_navlet.engine.utils.code_utils import apply_code_fix, verify_code
from pellar_navlet.engine.utils.lineage_utils import create_lineage_graph_from_nodes
from pellar_navlet.engine.utils.semantic_version import PellarSemanticVersion

__all__ = ["PellarSemanticVersion", "create_lineage_graph_from_nodes", "LRUCache", "apply_code_fix", "verify_code"]
