"""The lineage graph in its JSON form, and the command that writes a script's lineage.

Run as ``python -m pellar_navlet.engine.utils.dot_to_json script.py [folder]``.
"""

from pellar_navlet._native.engine.utils.dot_to_json import (
    Dot,
    Edge,
    EdgeDict,
    Node,
    NodeDict,
    NodeName,
    generate_json_lineage,
    get_node_name,
    graph_from_dot_data,
    main,
    set_edge_gvids,
    set_node_gvids,
    unquote,
    unquoted_attrs,
    write_lineage_files,
)

__all__ = [
    "NodeName",
    "NodeDict",
    "EdgeDict",
    "generate_json_lineage",
    "set_node_gvids",
    "set_edge_gvids",
    "unquoted_attrs",
    "unquote",
    "get_node_name",
    "Dot",
    "Node",
    "Edge",
    "graph_from_dot_data",
    "main",
    "write_lineage_files",
]

if __name__ == "__main__":
    raise SystemExit(main())
