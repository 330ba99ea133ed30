/*
 * Carries DOT graphs and their attributes between Python objects and the C++ types, and turns DOT
 * text into a pair of files, one DOT and one JSON. Attribute values pass through one pair of
 * converters, which admit only text and integers. The command entry point reads a script, has the
 * scanner package scan it, and hands the resulting DOT text to the same file-writing function that
 * can be called directly.
 */
#include "engine/utils/py/dot_to_json.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "common/errors.hpp"
#include "common/py/console.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "engine/utils/dot_graph.hpp"
#include "engine/utils/json_lineage.hpp"

namespace pellar::engine::utils::py {
namespace {

using namespace nb::literals;

constexpr const char* kDotToJsonModule = "pellar_navlet.engine.utils.dot_to_json";

// Does by hand what a Python "with" block does: the file is closed on success and on failure, and
// a failed write is rethrown after closing. With `exclusive`, mode "x" makes open raise if the
// file already exists instead of overwriting it.
void write_text(nb::handle path, nb::handle text, bool exclusive) {
  nb::object file =
      common::py::cached_module("builtins").attr("open")(path, exclusive ? "x" : "w", "encoding"_a = "utf-8");
  nb::object closer = file.attr("__exit__");
  file.attr("__enter__")();
  try {
    file.attr("write")(text);
  } catch (...) {
    closer(nb::none(), nb::none(), nb::none());
    throw;
  }
  closer(nb::none(), nb::none(), nb::none());
}

}  // namespace

DotValue dot_value(nb::handle value) {
  if (PyUnicode_Check(value.ptr())) return common::py::utf8_of(value);
  // Python's bool is a subclass of int, so without the second test True would be stored as 1; it
  // raises TypeMismatch instead. An int beyond 64 bits fails in the cast.
  if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) return nb::cast<std::int64_t>(value);
  throw common::TypeMismatch("a DOT attribute value is a str or an int, not " + common::py::text_of(value.type()));
}

nb::object python_value(const DotValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return common::py::str_from_utf8(*text);
  return nb::int_(std::get<std::int64_t>(value));
}

DotAttributes dot_attributes(nb::handle mapping) {
  DotAttributes attributes;
  if (mapping.is_none()) return attributes;
  // Passing the argument through dict() accepts any mapping or a sequence of pairs, and the loop
  // runs over a copy.
  for (auto [key, value] : nb::borrow<nb::dict>(common::py::cached_module("builtins").attr("dict")(mapping))) {
    attributes.set(common::py::utf8_of(key), dot_value(value));
  }
  return attributes;
}

nb::dict attributes_dict(const DotAttributes& attributes) {
  nb::dict out;
  for (const auto& [key, value] : attributes.items()) out[common::py::str_from_utf8(key)] = python_value(value);
  return out;
}

void set_attribute(DotAttributes& attributes, nb::handle name, nb::handle value) {
  attributes.set(common::py::utf8_of(name), dot_value(value));
}

// Uses the same two names as edge_equals and leaves the attributes out, so equal edges hash alike.
// The factor 31 makes the direction count: a to b and b to a generally differ.
Py_hash_t edge_hash(const DotEdge& edge) {
  std::size_t source = std::hash<std::string>{}(edge.source);
  return static_cast<Py_hash_t>(source * 31 + std::hash<std::string>{}(edge.destination));
}

nb::object edge_equals(const DotEdge& edge, nb::handle other) {
  // NotImplemented lets Python try the other operand and then fall back to identity, so comparing
  // an edge with an unrelated object gives False rather than an error.
  if (!nb::isinstance<DotEdge>(other)) return nb::borrow(Py_NotImplemented);
  const DotEdge& that = nb::cast<const DotEdge&>(other);
  return nb::bool_(edge.source == that.source && edge.destination == that.destination);
}

nb::list graphs_from_dot_data(nb::handle text) {
  nb::list graphs;
  for (auto& graph : graph_from_dot_data(common::py::utf8_of(text))) graphs.append(nb::cast(std::move(graph)));
  return graphs;
}

nb::object attribute_value(const DotAttributes& attributes, nb::handle name) {
  const DotValue* value = attributes.get(common::py::utf8_of(name));
  return value == nullptr ? nb::none() : python_value(*value);
}

nb::object node_name_alias() {
  nb::handle text = reinterpret_cast<PyObject*>(&PyUnicode_Type);
  nb::object alias = common::py::cached_module("typing").attr("NewType")("NodeName", text);
  // Set explicitly so that the alias names its Python module whatever code created it.
  alias.attr("__module__") = kDotToJsonModule;
  return alias;
}

nb::object node_dict_alias() {
  nb::handle typing = common::py::cached_module("typing");
  nb::handle text = reinterpret_cast<PyObject*>(&PyUnicode_Type);
  nb::handle integer = reinterpret_cast<PyObject*>(&PyLong_Type);
  // The list of integers is there for the "nodes" member of a subgraph's record; edge records have
  // no such member, so their alias leaves it out.
  nb::object value = typing.attr("Union")[nb::make_tuple(text, integer, typing.attr("List")[integer])];
  return typing.attr("Dict")[nb::make_tuple(text, value)];
}

nb::object edge_dict_alias() {
  nb::handle typing = common::py::cached_module("typing");
  nb::handle text = reinterpret_cast<PyObject*>(&PyUnicode_Type);
  nb::handle integer = reinterpret_cast<PyObject*>(&PyLong_Type);
  return typing.attr("Dict")[nb::make_tuple(text, typing.attr("Union")[nb::make_tuple(text, integer)])];
}

nb::object unquote(nb::handle text) {
  if (!PyUnicode_Check(text.ptr())) return nb::borrow(text);
  return common::py::str_from_utf8(utils::unquote(common::py::utf8_of(text)));
}

// The values go through dot_value, so one that is neither str nor int raises TypeMismatch.
nb::dict unquoted_attrs(nb::handle node_attrs) {
  return attributes_dict(utils::unquoted_attrs(dot_attributes(node_attrs)));
}

nb::tuple write_lineage_files(nb::handle dot_text, nb::handle folder, bool fresh_folder) {
  nb::handle path = common::py::cached_module("os").attr("path");
  nb::object dot_path = path.attr("join")(folder, "dot_to_json.dot");
  nb::object json_path = path.attr("join")(folder, "dot_to_json.json");
  // The DOT file is written before the text is parsed, so it stays on disk when parsing fails or
  // finds no graph. Only the first graph goes into the JSON file.
  write_text(dot_path, dot_text, fresh_folder);
  common::py::output("Lineage DOT written to " + common::py::text_of(dot_path));
  auto graphs = graph_from_dot_data(common::py::utf8_of(dot_text));
  if (graphs.empty()) throw common::InvalidArgument("the DOT text holds no graph");
  write_text(json_path, common::py::str_from_utf8(generate_json_lineage(graphs.front())), fresh_folder);
  common::py::output("Lineage JSON written to " + common::py::text_of(json_path));
  return nb::make_tuple(dot_path, json_path);
}

int dot_to_json_main(nb::handle argv) {
  nb::list args = argv.is_none() ? nb::list(common::py::cached_module("sys").attr("argv")) : nb::list(argv);
  if (nb::len(args) < 2) {
    nb::object program = nb::len(args) > 0 ? nb::object(args[0]) : nb::object(nb::str("dot_to_json"));
    nb::object stderr_stream = common::py::cached_module("sys").attr("stderr");
    stderr_stream.attr("write")(nb::str("Usage: {} script.py\n").attr("format")(program));
    return 1;
  }
  nb::handle os = common::py::cached_module("os");
  nb::object script = args[1];
  // The script is read and the output folder made absolute before the chdir below, since a
  // relative path would afterwards be resolved against the script's folder.
  nb::object code = common::py::cached_module("pathlib").attr("Path")(script).attr("read_text")("encoding"_a = "utf-8");
  // Without a folder argument the output goes to a new temporary folder and files are created
  // exclusively; in a folder the user names, existing output is overwritten.
  bool fresh = nb::len(args) < 3;
  nb::object folder = fresh ? common::py::cached_module("tempfile").attr("mkdtemp")("prefix"_a = "dot_to_json-")
                            : os.attr("path").attr("abspath")(args[2]);
  if (!fresh) os.attr("makedirs")(folder, "exist_ok"_a = true);
  nb::object script_folder = os.attr("path").attr("dirname")(script);
  // A bare file name has an empty dirname, which chdir would reject, and the script is then
  // already in the current folder.
  if (nb::len(script_folder) > 0) os.attr("chdir")(script_folder);

  // Looked up at each run: a host or test may replace DebuggerCodeScanner in the scanner package.
  nb::object scanners = common::py::import_module("pellar_navlet.engine.implementations.scanner");
  if (!nb::hasattr(scanners, "DebuggerCodeScanner")) {
    throw common::NotSupported("the code scanner (DebuggerCodeScanner) is not available");
  }
  nb::dict scan_globals;
  scan_globals["__file__"] = script;
  nb::object result = scanners.attr("DebuggerCodeScanner")().attr("scan_code")(code, scan_globals);
  write_lineage_files(result.attr("create_full_lineage_graph")("dot"), folder, fresh);
  return 0;
}

}  // namespace pellar::engine::utils::py
