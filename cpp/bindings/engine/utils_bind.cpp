/*
 * Publishes the engine's utility code to Python as one submodule per area: column helpers,
 * versions, lineage graphs, code fixes, an LRU cache and column detectors. Control enters at
 * `bind_engine_utils`, which creates each submodule under `utils` and either defines its functions
 * directly or hands it to a helper in the anonymous namespace. Where a binding is a lambda, it
 * mostly turns Python text into native strings, forwards to the engine and turns the answer back.
 * The graph functions work on the caller's own native `Dot` object, so several of them change the
 * graph they are given.
 */
#include <nanobind/operators.h>
#include "common/py/container_casters.hpp"

#include "bindings/nb_common.hpp"
#include "common/py/code_utils.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "engine/utils/dot_graph.hpp"
#include "engine/utils/json_lineage.hpp"
#include "engine/utils/lineage_graph.hpp"
#include "engine/utils/py/data_utils.hpp"
#include "engine/utils/py/dot_to_json.hpp"
#include "engine/utils/py/feature_types_identifiers.hpp"
#include "engine/utils/py/get_sample_data_path.hpp"
#include "engine/utils/py/lineage_utils.hpp"
#include "engine/utils/py/lru_cache.hpp"
#include "engine/utils/semantic_version.hpp"

namespace pellar::bindings::engine_utils_bind {
namespace {

using engine::utils::SemanticVersion;

// Path the class reports as its `__module__`. Pickle finds a class by this path and its name, so
// the public module has to export `PellarSemanticVersion` or pickled versions cannot be loaded.
constexpr const char* kSemanticVersion = "pellar_navlet.engine.utils.semantic_version";

// Python sees a version as a value: its properties are read-only and copies are new objects, so
// the hash of a version used as a dict key does not change. The order operators all rest on
// `compare`, while equality uses the native `==` and the hash uses the text. Python requires equal
// objects to hash alike, so `==` must not call two versions with different texts equal.
void bind_semantic_version(nb::module_& module) {
  nb::class_<SemanticVersion> version(module, "PellarSemanticVersion",
                                      "A semantic version (Semantic Versioning 2.0.0), written as its text.");
  // Both static methods are bound to the same parser, so a change to `SemanticVersion::parse`
  // reaches callers of either name.
  version.def(nb::init<>())
      .def_static("validate_from_str", &SemanticVersion::parse, "value"_a, "Parse a version text strictly.")
      .def_static("parse", &SemanticVersion::parse, "value"_a, "Parse a version text strictly.")
      .def_prop_ro("major", &SemanticVersion::major)
      .def_prop_ro("minor", &SemanticVersion::minor)
      .def_prop_ro("patch", &SemanticVersion::patch)
      .def_prop_ro("prerelease",
                   [](const SemanticVersion& v) -> nb::object {
                     // The native side marks a missing part with an empty string and Python gets
                     // None for it: "1.2.3" has the prerelease None, "1.2.3-rc.1" has 'rc.1'.
                     return v.prerelease().empty() ? nb::none() : nb::object(nb::str(v.prerelease().c_str()));
                   })
      .def_prop_ro("build",
                   [](const SemanticVersion& v) -> nb::object {
                     // Same rule as for the prerelease: "1.2.3" has the build None, "1.2.3+5" has
                     // '5'.
                     return v.build().empty() ? nb::none() : nb::object(nb::str(v.build().c_str()));
                   })
      .def("__str__", &SemanticVersion::text)
      .def("__repr__", [](const SemanticVersion& v) { return "PellarSemanticVersion('" + v.text() + "')"; })
      .def("__eq__",
           [](const SemanticVersion& v, nb::handle other) {
             // The type test has to come first, because the cast raises for a foreign object. With
             // it, comparing a version to a str or to None answers False. The order operators have
             // no such test, so nanobind refuses a foreign operand with a TypeError.
             return nb::isinstance<SemanticVersion>(other) && v == nb::cast<const SemanticVersion&>(other);
           })
      .def("__hash__", [](const SemanticVersion& v) { return std::hash<std::string>{}(v.text()); })
      .def("__lt__", [](const SemanticVersion& a, const SemanticVersion& b) { return a.compare(b) < 0; })
      .def("__le__", [](const SemanticVersion& a, const SemanticVersion& b) { return a.compare(b) <= 0; })
      .def("__gt__", [](const SemanticVersion& a, const SemanticVersion& b) { return a.compare(b) > 0; })
      .def("__ge__", [](const SemanticVersion& a, const SemanticVersion& b) { return a.compare(b) >= 0; })
      .def("__copy__", [](const SemanticVersion& v) { return v; })
      .def("__deepcopy__", [](const SemanticVersion& v, nb::handle) { return v; }, "memo"_a);
  set_public_module(version, kSemanticVersion);
}

using engine::utils::DotEdge;
using engine::utils::DotGraph;
using engine::utils::DotNode;
namespace dotpy = engine::utils::py;

// `Node`, `Edge` and `Dot` all report this one module, also when a function of `lineage_utils`
// returned them.
constexpr const char* kDotToJson = "pellar_navlet.engine.utils.dot_to_json";

// Registers the three DOT classes on the same pattern: names pass through `utf8_of` on the way in
// and `str_from_utf8` on the way out, and extra keyword arguments of a constructor become
// attributes. `Node(n, shape="box")` therefore starts with the attribute `shape`, and `get` and
// `set` work on that same attribute store afterwards.
void bind_dot_model(nb::module_& m) {
  nb::class_<DotNode> node(m, "Node", "A node of a DOT graph: a name and its attributes in the order set.");
  node.def(
          "__init__",
          [](DotNode* self, nb::handle name, nb::kwargs attrs) {
            // nanobind hands `__init__` uninitialised storage, so the object must be built in
            // place with placement new; assigning to `*self` would act on an object that does not
            // exist yet. The braces convert the name before the attributes, so a bad name is the
            // error reported first.
            new (self) DotNode{common::py::utf8_of(name), dotpy::dot_attributes(attrs)};
          },
          "name"_a, "attrs"_a)
      .def("get_name", [](const DotNode& n) { return common::py::str_from_utf8(n.name); })
      .def("get_attributes", [](const DotNode& n) { return dotpy::attributes_dict(n.attributes); })
      .def(
          "get", [](const DotNode& n, nb::handle name) { return dotpy::attribute_value(n.attributes, name); }, "name"_a)
      .def(
          "set", [](DotNode& n, nb::handle name, nb::handle value) { dotpy::set_attribute(n.attributes, name, value); },
          "name"_a, "value"_a)
      .def(
          "set_label", [](DotNode& n, nb::handle label) { n.attributes.set("label", dotpy::dot_value(label)); },
          "label"_a);
  set_public_module(node, kDotToJson);

  // `set` can change the attributes of an edge that already serves as a dict key or set member, so
  // equality and hash have to rest on the two endpoint names alone. An attribute taking part in
  // the hash would make such an edge impossible to find again.
  nb::class_<DotEdge> edge(m, "Edge",
                           "An edge of a DOT graph between two node names; equal edges join the same names.");
  edge.def(
          "__init__",
          [](DotEdge* self, nb::handle src, nb::handle dst, nb::kwargs attrs) {
            new (self) DotEdge{common::py::utf8_of(src), common::py::utf8_of(dst), dotpy::dot_attributes(attrs)};
          },
          "src"_a, "dst"_a, "attrs"_a)
      .def(
          "__init__",
          [](DotEdge* self, const DotNode& src, const DotNode& dst, nb::kwargs attrs) {
            // The edge copies the two names and keeps no link to the nodes, so they may be dropped
            // afterwards, and nothing here requires that either belongs to a graph.
            new (self) DotEdge{src.name, dst.name, dotpy::dot_attributes(attrs)};
          },
          "src"_a, "dst"_a, "attrs"_a)
      .def("get_source", [](const DotEdge& e) { return common::py::str_from_utf8(e.source); })
      .def("get_destination", [](const DotEdge& e) { return common::py::str_from_utf8(e.destination); })
      .def("get_attributes", [](const DotEdge& e) { return dotpy::attributes_dict(e.attributes); })
      .def(
          "get", [](const DotEdge& e, nb::handle name) { return dotpy::attribute_value(e.attributes, name); }, "name"_a)
      .def(
          "set", [](DotEdge& e, nb::handle name, nb::handle value) { dotpy::set_attribute(e.attributes, name, value); },
          "name"_a, "value"_a)
      .def("__eq__", &dotpy::edge_equals)
      .def("__hash__", [](const DotEdge& e) { return dotpy::edge_hash(e); });
  set_public_module(edge, kDotToJson);

  nb::class_<DotGraph> dot(m, "Dot", "A graph of the DOT language with its subgraphs, nodes and edges.");
  // Without arguments this makes a digraph named "G". `add_node` and `add_edge` store copies, so a
  // later `set` on the Python object passed in does not reach the graph. To change what the graph
  // holds, take the element from `get_node_list`, `get_edge_list` or `get_subgraph_list`: their
  // `reference_internal` policy wraps the graph's own elements without copying them and keeps the
  // graph alive while such a wrapper exists.
  dot.def(
         "__init__",
         [](DotGraph* self, nb::handle name, const std::string& type, nb::kwargs attrs) {
           new (self) DotGraph(common::py::utf8_of(name), type);
           self->attributes() = dotpy::dot_attributes(attrs);
         },
         "graph_name"_a = "G", "graph_type"_a = "digraph", "attrs"_a)
      .def("get_name", [](const DotGraph& g) { return common::py::str_from_utf8(g.name()); })
      .def("get_attributes", [](const DotGraph& g) { return dotpy::attributes_dict(g.attributes()); })
      .def(
          "get", [](const DotGraph& g, nb::handle name) { return dotpy::attribute_value(g.attributes(), name); },
          "name"_a)
      .def(
          "set",
          [](DotGraph& g, nb::handle name, nb::handle value) { dotpy::set_attribute(g.attributes(), name, value); },
          "name"_a, "value"_a)
      .def(
          "add_node", [](DotGraph& g, const DotNode& n) { g.add_node(n.name, n.attributes); }, "graph_node"_a,
          "Adds a copy of the node.")
      .def(
          "add_edge", [](DotGraph& g, const DotEdge& e) { g.add_edge(e.source, e.destination, e.attributes); },
          "graph_edge"_a, "Adds a copy of the edge.")
      .def("get_subgraph_list", &DotGraph::subgraph_list, nb::rv_policy::reference_internal,
           "The graph's own subgraphs, in the order added.")
      .def("get_node_list", &DotGraph::node_list, nb::rv_policy::reference_internal,
           "The graph's own nodes, in the order added.")
      .def("get_edge_list", &DotGraph::edge_list, nb::rv_policy::reference_internal,
           "The graph's own edges, in the order added.")
      .def(
          "to_string", [](const DotGraph& g) { return common::py::str_from_utf8(g.to_string()); },
          "The graph as DOT text.");
  set_public_module(dot, kDotToJson);
}

// Fills two submodules together because they share the DOT classes: those are registered in
// `dot_to_json`, yet functions of `lineage_utils` take and return them. The classes come first so
// that nanobind already knows their Python names when it writes the signatures of the functions
// below.
void bind_lineage(nb::module_& lineage_utils, nb::module_& dot_to_json) {
  bind_dot_model(dot_to_json);

  lineage_utils.def(
      "create_lineage_graph_from_nodes", &dotpy::create_lineage_graph_from_nodes, "states_in_lineage"_a,
      "lineage_format"_a = "dot",
      "The lineage graph of the states as DOT text (\"dot\") or as the lineage JSON document (\"json\").");
  lineage_utils.def("state_get_name", &dotpy::state_get_name, "state"_a,
                    "The name a state is drawn with in the lineage graph.");
  lineage_utils.def("state_to_node", &dotpy::state_to_node, "state"_a, "shape"_a = "circle", "style"_a = "filled",
                    "fillcolor"_a = "#FFE18E", "fontsize"_a = 12,
                    "A new node \"node_<state id in hex>\" with these attributes and no label.");
  lineage_utils.def("state_get_parent_func_nodes", &dotpy::state_get_parent_func_nodes, "state"_a,
                    "restricted_parent_subset"_a.none() = nb::none(),
                    "(call node, parent edge) pairs of the state's producing call, one per parent kept.");
  lineage_utils.def("add_edge_to_lineage", &engine::utils::add_edge_to_lineage, "dot_lineage"_a, "edge_to_add"_a,
                    "Adds a copy of the edge unless the graph already holds an equal edge of its own.");
  lineage_utils.def(
      "add_func_cluster",
      [](DotGraph& graph, nb::handle func_name) {
        engine::utils::add_func_cluster(graph, common::py::utf8_of(func_name));
      },
      "graph"_a, "func_name"_a, "Adds the cluster of a call-context stack entry to the graph.");
  // The result points into the caller's graph and is not a copy, so an edit to it changes that
  // graph. `rv_policy::reference` leaves ownership with the graph, and `keep_alive<0, 1>` ties
  // argument 1 to the result. Without it, dropping the last reference to the graph would leave the
  // found subgraph dangling. A null pointer reaches Python as None.
  lineage_utils.def(
      "find_subgraph",
      [](DotGraph& graph, nb::handle graph_name) {
        return engine::utils::find_subgraph(graph, common::py::utf8_of(graph_name));
      },
      "graph"_a, "graph_name"_a, nb::rv_policy::reference, nb::keep_alive<0, 1>(),
      "The first subgraph of that name in a pre-order walk below the graph, or None.");
  lineage_utils.def("format_func_name", &dotpy::format_func_name, "node"_a,
                    "The source text of a syntax node up to its first \"(\".");

  // Not a pure export: the graph is taken by mutable reference because the call writes its
  // numbering into it, so the attributes of the caller's graph differ afterwards. An `indent` of
  // None reaches the engine as an empty optional, which is distinct from an indent of 0.
  dot_to_json.def(
      "generate_json_lineage",
      [](DotGraph& graph, std::optional<int> indent) {
        return common::py::str_from_utf8(engine::utils::generate_json_lineage(graph, indent));
      },
      "dot_lineage"_a, "indent"_a = nb::none(),
      "The lineage JSON document of a graph ({\"objects\": [...], \"edges\": [...]}); numbers the graph's elements.");
  dot_to_json.def(
      "set_node_gvids",
      [](DotGraph& graph, std::optional<std::int64_t> gvid_counter) {
        // None and 0 both start at 0, and 5 starts at 5. The counter is a local, so its final
        // value is dropped: Python gets None back and cannot learn from the call where the
        // numbering stopped.
        std::int64_t counter = gvid_counter.value_or(0);
        engine::utils::set_node_gvids(graph, counter);
      },
      "dot_lineage"_a, "gvid_counter"_a = nb::none(),
      "Numbers the graph, its subgraphs and nodes (\"_gvid\"), depth first, from the counter (0 when None).");
  dot_to_json.def(
      "set_edge_gvids",
      [](DotGraph& graph, std::optional<std::int64_t> gvid_counter) {
        // This counter is independent of the one in `set_node_gvids`. With the defaults both start
        // at 0, so a node and an edge can carry the same number; a `_gvid` identifies an element
        // only among its own kind.
        std::int64_t counter = gvid_counter.value_or(0);
        engine::utils::set_edge_gvids(graph, counter);
      },
      "dot_lineage"_a, "gvid_counter"_a = nb::none(),
      "Numbers every edge (\"_gvid\"), those of subgraphs first, from the counter (0 when None).");
  dot_to_json.def("unquoted_attrs", &dotpy::unquoted_attrs, "node_attrs"_a,
                  "A new dict with every key and text value unquoted, in order.");
  dot_to_json.def("unquote", &dotpy::unquote, "text"_a.none(),
                  "A text without one enclosing pair of double quotes; any other value unchanged.");
  // `get_node_name` is registered twice under one Python name, and nanobind picks the overload
  // whose parameter type fits the argument: a `Node` here, a `Dot` below. Any other object fits
  // neither and raises a TypeError.
  dot_to_json.def(
      "get_node_name",
      [](const DotNode& node) { return common::py::str_from_utf8(engine::utils::get_node_name(node)); }, "node"_a,
      "The name of a node, unquoted.");
  dot_to_json.def(
      "get_node_name",
      [](const DotGraph& graph) { return common::py::str_from_utf8(engine::utils::get_node_name(graph)); }, "node"_a,
      "The name of a subgraph, unquoted.");
  // These three are neither functions nor bound classes, so they are set as plain attributes. They
  // are built once, while the module is initialised.
  dot_to_json.attr("NodeName") = dotpy::node_name_alias();
  dot_to_json.attr("NodeDict") = dotpy::node_dict_alias();
  dot_to_json.attr("EdgeDict") = dotpy::edge_dict_alias();
  // The Python name is singular although the native one is plural: a caller who wants a single
  // graph has to pick it from the result.
  dot_to_json.def("graph_from_dot_data", &dotpy::graphs_from_dot_data, "data"_a,
                  "The graphs that a DOT text holds, in order.");
  dot_to_json.def("write_lineage_files", &dotpy::write_lineage_files, "dot_text"_a, "folder"_a,
                  "fresh_folder"_a = false, "Writes a lineage as DOT text and as its JSON document into a folder.");
  dot_to_json.def("main", &dotpy::dot_to_json_main, "argv"_a.none() = nb::none(),
                  "Scans a script and writes its lineage as DOT text and JSON; answers the exit status.");
}

// A region is read-only from Python, since its fields are bound with `def_ro`, so its hash cannot
// go stale while it serves as a key. The free functions work on whole source texts:
// `apply_code_fix` takes the four positions as separate arguments, while
// `apply_multiline_code_fix` takes regions.
void bind_code_utils(nb::module_& m) {
  using common::py::CodeFixRegion;
  nb::class_<CodeFixRegion> region(m, "CodeFixRegion",
                                   "The stretch of source text a code fix replaces (lines from 1, columns from 0).");
  region
      .def(
          "__init__",
          [](CodeFixRegion* self, nb::str code, std::int64_t start_line, std::int64_t start_column,
             std::int64_t end_line, std::int64_t end_column, std::optional<nb::str> file) {
            // A missing file is stored as the Python object None, not as an empty handle, so the
            // `file` property always has an object to return. `file` is keyword-only: passing it
            // as a sixth positional argument raises a TypeError.
            new (self) CodeFixRegion(std::move(code), start_line, start_column, end_line, end_column,
                                     file ? nb::object(*file) : nb::none());
          },
          "code"_a, "start_line"_a, "start_column"_a, "end_line"_a, "end_column"_a, nb::kw_only(),
          "file"_a.none() = nb::none())
      .def_ro("code", &CodeFixRegion::code)
      .def_ro("start_line", &CodeFixRegion::start_line)
      .def_ro("start_column", &CodeFixRegion::start_column)
      .def_ro("end_line", &CodeFixRegion::end_line)
      .def_ro("end_column", &CodeFixRegion::end_column)
      .def_ro("file", &CodeFixRegion::file, "The file of the user's module the region lies in; None for the script.")
      .def("__eq__", &CodeFixRegion::equals)
      .def("__hash__", &CodeFixRegion::hash)
      .def("__repr__", &CodeFixRegion::repr)
      .def_static("from_node", &common::py::code_fix_region_from_node, "node"_a, "source"_a,
                  "start_line"_a.none() = nb::none(),
                  "The region of a syntax node of `source`, its columns counted in characters.");
  set_public_module(region, "pellar_navlet.engine.utils.code_utils");
  m.def("apply_code_fix", &common::py::apply_code_fix, "full_original_code"_a, "code_fix"_a, "start_line"_a,
        "start_column"_a, "end_line"_a, "end_column"_a, "The text with one region replaced by a fix.");
  // Fixes and regions are matched by key, not by position, so the two collections must use the
  // same keys.
  m.def("apply_multiline_code_fix", &common::py::apply_multiline_code_fix, "full_original_code"_a, "code_fixes"_a,
        "code_fix_regions"_a, "The text with every fix applied to the region under the same key.");
  m.def("verify_code", &common::py::verify_code, "code_str"_a,
        "(number of findings, errors, warnings) of the static checker on a source text.");
}

void bind_cache_utils(nb::module_& m) {
  using engine::utils::py::LRUCache;
  // The cache holds Python objects that may refer back to it, for example a value that stores the
  // cache. The slots let Python's garbage collector see those references; without them such a
  // cycle would never be freed.
  nb::class_<LRUCache> cache(m, "LRUCache", nb::type_slots(common::py::gc_slots<LRUCache>),
                             "A mapping of at most `maxlen` entries that forgets the least recently used one.");
  // nanobind refuses None for a named argument unless it is marked `.none()`, so the marks are
  // what let None serve as a key or a value. With the default `maxlen` of 32, storing a 33rd
  // distinct key drops the entry used least recently. `peek` reads without changing that order.
  cache.def(nb::init<Py_ssize_t, nb::handle>(), "maxlen"_a = 32, "items"_a.none() = nb::none())
      .def_prop_ro("maxlen", &LRUCache::maxlen)
      .def_prop_ro("d", &LRUCache::d)
      .def("__getitem__", &LRUCache::get_item, "key"_a.none())
      .def("__setitem__", &LRUCache::set_item, "key"_a.none(), "value"_a.none())
      .def("__delitem__", &LRUCache::del_item, "key"_a.none())
      .def("__contains__", &LRUCache::contains, "key"_a.none())
      .def("__len__", &LRUCache::size)
      .def("__iter__", [](LRUCache& self) { return nb::iter(self.keys()); })
      .def("get", &LRUCache::get, "key"_a.none(), "default"_a.none() = nb::none())
      .def("peek", &LRUCache::peek, "key"_a.none(), "The value under a key, without refreshing it.")
      .def("clear", &LRUCache::clear_entries)
      .def("keys", &LRUCache::keys)
      .def("values", &LRUCache::values)
      .def("items", &LRUCache::items);
  set_public_module(cache, "pellar_navlet.engine.utils.cache_utils");
  // Makes `isinstance(cache, MutableMapping)` true without inheritance. Registering adds no
  // methods, so mixin methods such as `pop`, `update` and `setdefault` do not appear on the cache;
  // code that needs one must have it bound above.
  common::py::cached_module("collections.abc").attr("MutableMapping").attr("register")(cache);
}

// The first two functions take a detector and return a wrapped one, so they can be used as
// decorators. With `check_all_elements_unique`, [7, 7, 8] answers False and the wrapped detector
// is not run.
void bind_detectors(nb::module_& m) {
  m.def("check_collection_not_null", &engine::utils::py::check_collection_not_null, "func"_a,
        "Wraps a detector so that an empty collection answers False without calling it.");
  m.def("check_all_elements_unique", &engine::utils::py::check_all_elements_unique, "func"_a,
        "Wraps a detector so that a collection with a repeated value answers False without calling it.");
  // `.none()` on this and the following detectors lets None through to the native function;
  // without it nanobind would raise a TypeError before the call.
  m.def("is_integer_id", &engine::utils::py::is_integer_id, "iterable"_a.none());
  m.def("is_uuid", &engine::utils::py::is_uuid, "iterable"_a.none());
  m.def("is_sha_512", &engine::utils::py::is_sha_512, "iterable"_a.none());
  m.def("is_sha_256", &engine::utils::py::is_sha_256, "iterable"_a.none());
  m.def("is_id", &engine::utils::py::is_id, "iterable"_a.none());
  m.def("is_datetime", &engine::utils::py::is_datetime, "iterable"_a.none());
}

}  // namespace

void bind_engine_utils(nb::module_& engine) {
  nb::module_ utils = def_submodule(engine, "utils");
  // `def_submodule` enters each module in `sys.modules` under a name built from its parent's, so
  // `utils` must exist before its children.
  nb::module_ data_utils = def_submodule(utils, "data_utils");
  data_utils.def("unique_cols_for_dataframe", &engine::utils::py::unique_cols_for_dataframe, "df"_a,
                 "One distinct text name per column of a pandas frame, in column order.");
  // The pair comes back categorical first, the reverse of the order in the function's name, so
  // unpack it as `cat, num`.
  data_utils.def("guess_num_cat_col", &engine::utils::py::guess_num_cat_col, "data"_a.none() = nb::none(),
                 "names_col"_a.none() = nb::none(), "(categorical, numerical) column names of a frame or a 2-D array.");
  nb::module_ semantic_version = def_submodule(utils, "semantic_version");
  bind_semantic_version(semantic_version);
  nb::module_ lineage_utils = def_submodule(utils, "lineage_utils");
  nb::module_ dot_to_json = def_submodule(utils, "dot_to_json");
  // Both submodules must exist by now, because this one call fills the two of them.
  bind_lineage(lineage_utils, dot_to_json);
  nb::module_ code_utils = def_submodule(utils, "code_utils");
  bind_code_utils(code_utils);
  nb::module_ cache_utils = def_submodule(utils, "cache_utils");
  bind_cache_utils(cache_utils);
  nb::module_ identifiers = def_submodule(utils, "feature_types_identifiers");
  bind_detectors(identifiers);
  nb::module_ sample_path = def_submodule(utils, "get_sample_data_path");
  sample_path.def("_get_sample_data_path", &engine::utils::py::get_sample_data_path, "folder_name"_a = "sample_data",
                  "The path of a data folder inside the installed package.");
}

}  // namespace pellar::bindings::engine_utils_bind
