"""The lineage graph of scan states."""

from pellar_navlet._native.engine.utils.lineage_utils import (
    add_edge_to_lineage,
    add_func_cluster,
    create_lineage_graph_from_nodes,
    find_subgraph,
    format_func_name,
    state_get_name,
    state_get_parent_func_nodes,
    state_to_node,
)

__all__ = [
    "create_lineage_graph_from_nodes",
    "state_get_name",
    "state_to_node",
    "state_get_parent_func_nodes",
    "add_edge_to_lineage",
    "add_func_cluster",
    "find_subgraph",
    "format_func_name",
]
