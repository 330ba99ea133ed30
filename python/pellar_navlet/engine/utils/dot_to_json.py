"""The lineage graph in its JSON form, and the command that writes a script's lineage.

Run as ``python -m pellar_navlet.engine.utils.dot_to_json script.py [folder]``.
"""

from pellar_navlet._native.engine.utils.dot_to_json import (
    Dot,
    generate_json_lineage,
    graph_from_dot_data,
    main,
    write_lineage_files,
)

__all__ = ["Dot", "generate_json_lineage", "graph_from_dot_data", "main", "write_lineage_files"]

if __name__ == "__main__":
    raise SystemExit(main())
