"""The lineage graph of scan states."""

from pellar_navlet._native.engine.utils.lineage_utils import (
    create_lineage_graph_from_nodes,
    format_func_name,
    state_get_name,
)

__all__ = ["create_lineage_graph_from_nodes", "format_func_name", "state_get_name"]
