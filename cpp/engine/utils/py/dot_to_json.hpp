#pragma once

#include "common/py/nb.hpp"
#include "engine/utils/dot_graph.hpp"

namespace pellar::engine::utils::py {

// The DOT model seen from Python: attribute values are `str` or `int`, attribute maps are
// dicts in attribute order.

/// A `str` or `int` as an attribute value; `TypeError` for anything else.
DotValue dot_value(nb::handle value);
nb::object python_value(const DotValue& value);
/// A mapping of `str` keys to `str` or `int` values, in its order.
DotAttributes dot_attributes(nb::handle mapping);
nb::dict attributes_dict(const DotAttributes& attributes);
/// Sets one attribute from a `str` name and a `str` or `int` value.
void set_attribute(DotAttributes& attributes, nb::handle name, nb::handle value);
/// The hash of an edge's two end names, consistent with edge equality.
Py_hash_t edge_hash(const DotEdge& edge);
/// `edge == other`: equal ends (the attributes do not count); NotImplemented for another type.
nb::object edge_equals(const DotEdge& edge, nb::handle other);
/// The graphs that a DOT text holds, in order, as Python objects.
nb::list graphs_from_dot_data(nb::handle text);
/// The value of one attribute, or None.
nb::object attribute_value(const DotAttributes& attributes, nb::handle name);

/// The type aliases of the lineage document: `NodeName` (a name without its quotes), the
/// object record `NodeDict` and the edge record `EdgeDict`.
nb::object node_name_alias();
nb::object node_dict_alias();
nb::object edge_dict_alias();

/// A text without one enclosing pair of double quotes; any other value unchanged.
nb::object unquote(nb::handle text);
/// A new dict with every key and text value unquoted, in order.
nb::dict unquoted_attrs(nb::handle node_attrs);

/// Writes "dot_to_json.dot" (DOT text) and "dot_to_json.json" (the JSON document of the
/// DOT text read back) into `folder`, printing both paths; in a folder made for the run
/// the files must not exist yet. Answers the two paths.
nb::tuple write_lineage_files(nb::handle dot_text, nb::handle folder, bool fresh_folder);

/// The developer command: `dot_to_json <script.py> [output folder]` scans the script and
/// writes its lineage in both forms, by default into a new private temporary folder.
/// Without a script it writes "Usage: <argv[0]> script.py" to standard error and answers 1.
int dot_to_json_main(nb::handle argv);

}  // namespace pellar::engine::utils::py
