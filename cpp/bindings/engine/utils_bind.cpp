#include <nanobind/operators.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "engine/utils/dot_graph.hpp"
#include "engine/utils/json_lineage.hpp"
#include "engine/utils/py/code_utils.hpp"
#include "engine/utils/py/data_utils.hpp"
#include "engine/utils/py/dot_to_json.hpp"
#include "engine/utils/py/feature_types_identifiers.hpp"
#include "engine/utils/py/get_sample_data_path.hpp"
#include "engine/utils/py/lineage_utils.hpp"
#include "engine/utils/py/lru_cache.hpp"
#include "engine/utils/semantic_version.hpp"

namespace pellar::bindings {
namespace {

using engine::utils::SemanticVersion;

constexpr const char* kSemanticVersion = "pellar_navlet.engine.utils.semantic_version";

void bind_semantic_version(nb::module_& module) {
  nb::class_<SemanticVersion> version(module, "PellarSemanticVersion",
                                      "A semantic version (Semantic Versioning 2.0.0), written as its text.");
  version
      .def(nb::init<>())
      .def_static("validate_from_str", &SemanticVersion::parse, "value"_a, "Parse a version text strictly.")
      .def_static("parse", &SemanticVersion::parse, "value"_a, "Parse a version text strictly.")
      .def_prop_ro("major", &SemanticVersion::major)
      .def_prop_ro("minor", &SemanticVersion::minor)
      .def_prop_ro("patch", &SemanticVersion::patch)
      .def_prop_ro("prerelease",
                   [](const SemanticVersion& v) -> nb::object {
                     return v.prerelease().empty() ? nb::none() : nb::object(nb::str(v.prerelease().c_str()));
                   })
      .def_prop_ro("build",
                   [](const SemanticVersion& v) -> nb::object {
                     return v.build().empty() ? nb::none() : nb::object(nb::str(v.build().c_str()));
                   })
      .def("__str__", &SemanticVersion::text)
      .def("__repr__", [](const SemanticVersion& v) { return "PellarSemanticVersion('" + v.text() + "')"; })
      .def("__eq__",
           [](const SemanticVersion& v, nb::handle other) {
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

using engine::utils::DotGraph;

constexpr const char* kDotToJson = "pellar_navlet.engine.utils.dot_to_json";

void bind_lineage(nb::module_& lineage_utils, nb::module_& dot_to_json) {
  lineage_utils.def("create_lineage_graph_from_nodes", &engine::utils::py::create_lineage_graph_from_nodes,
                    "states_in_lineage"_a, "lineage_format"_a = "dot",
                    "The lineage graph of the states as DOT text (\"dot\") or as the lineage JSON document (\"json\").");
  lineage_utils.def("state_get_name", &engine::utils::py::state_get_name, "state"_a,
                    "The name a state is drawn with in the lineage graph.");
  lineage_utils.def("format_func_name", &engine::utils::py::format_func_name, "node"_a,
                    "The source text of a syntax node up to its first \"(\".");

  nb::class_<DotGraph> dot(dot_to_json, "Dot", "A graph of the DOT language with its subgraphs, nodes and edges.");
  dot.def(
         "__init__",
         [](DotGraph* self, nb::handle name, const std::string& type) {
           new (self) DotGraph(common::py::utf8_of(name), type);
         },
         "graph_name"_a = "G", "graph_type"_a = "digraph")
      .def("get_name", [](const DotGraph& g) { return common::py::str_from_utf8(g.name()); })
      .def("to_string", [](const DotGraph& g) { return common::py::str_from_utf8(g.to_string()); },
           "The graph as DOT text.");
  set_public_module(dot, kDotToJson);
  dot_to_json.def(
      "generate_json_lineage",
      [](DotGraph& graph, std::optional<int> indent) {
        return common::py::str_from_utf8(engine::utils::generate_json_lineage(graph, indent));
      },
      "dot_lineage"_a, "indent"_a = nb::none(),
      "The lineage JSON document of a graph ({\"objects\": [...], \"edges\": [...]}); numbers the graph's elements.");
  dot_to_json.def(
      "graph_from_dot_data",
      [](nb::handle text) {
        nb::list out;
        for (auto& graph : engine::utils::graph_from_dot_data(common::py::utf8_of(text))) {
          out.append(nb::cast(std::move(graph)));
        }
        return out;
      },
      "data"_a, "The graphs that a DOT text holds, in order.");
  dot_to_json.def("write_lineage_files", &engine::utils::py::write_lineage_files, "dot_text"_a, "folder"_a,
                  "fresh_folder"_a = false, "Writes a lineage as DOT text and as its JSON document into a folder.");
  dot_to_json.def("main", &engine::utils::py::dot_to_json_main, "argv"_a.none() = nb::none(),
                  "Scans a script and writes its lineage as DOT text and JSON; answers the exit status.");
}

void bind_code_utils(nb::module_& m) {
  using engine::utils::py::CodeFixRegion;
  nb::class_<CodeFixRegion> region(m, "CodeFixRegion",
                                   "The stretch of source text a code fix replaces (lines from 1, columns from 0).");
  region
      .def(nb::init<nb::str, std::int64_t, std::int64_t, std::int64_t, std::int64_t>(), "code"_a, "start_line"_a,
           "start_column"_a, "end_line"_a, "end_column"_a)
      .def_ro("code", &CodeFixRegion::code)
      .def_ro("start_line", &CodeFixRegion::start_line)
      .def_ro("start_column", &CodeFixRegion::start_column)
      .def_ro("end_line", &CodeFixRegion::end_line)
      .def_ro("end_column", &CodeFixRegion::end_column)
      .def("__eq__", [](const CodeFixRegion& a, nb::handle b) -> nb::object {
        if (!nb::isinstance<CodeFixRegion>(b)) return nb::borrow(Py_NotImplemented);
        return nb::bool_(a == nb::cast<const CodeFixRegion&>(b));
      })
      .def("__hash__", &CodeFixRegion::hash)
      .def("__repr__", &CodeFixRegion::repr)
      .def_static("from_node", &engine::utils::py::code_fix_region_from_node, "node"_a, "source"_a,
                  "start_line"_a.none() = nb::none(),
                  "The region of a syntax node of `source`, its columns counted in characters.");
  set_public_module(region, "pellar_navlet.engine.utils.code_utils");
  m.def("apply_code_fix", &engine::utils::py::apply_code_fix, "full_original_code"_a, "code_fix"_a, "start_line"_a,
        "start_column"_a, "end_line"_a, "end_column"_a, "The text with one region replaced by a fix.");
  m.def("apply_multiline_code_fix", &engine::utils::py::apply_multiline_code_fix, "full_original_code"_a,
        "code_fixes"_a, "code_fix_regions"_a, "The text with every fix applied to the region under the same key.");
  m.def("verify_code", &engine::utils::py::verify_code, "code_str"_a,
        "(number of findings, errors, warnings) of the static checker on a source text.");
}

void bind_cache_utils(nb::module_& m) {
  using engine::utils::py::LRUCache;
  nb::class_<LRUCache> cache(m, "LRUCache", nb::type_slots(common::py::gc_slots<LRUCache>),
                             "A mapping of at most `maxlen` entries that forgets the least recently used one.");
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
  common::py::cached_module("collections.abc").attr("MutableMapping").attr("register")(cache);
}

void bind_detectors(nb::module_& m) {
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
  nb::module_ data_utils = def_submodule(utils, "data_utils");
  data_utils.def("unique_cols_for_dataframe", &engine::utils::py::unique_cols_for_dataframe, "df"_a,
                 "One distinct text name per column of a pandas frame, in column order.");
  data_utils.def("guess_num_cat_col", &engine::utils::py::guess_num_cat_col, "data"_a.none() = nb::none(),
                 "names_col"_a.none() = nb::none(), "(categorical, numerical) column names of a frame or a 2-D array.");
  nb::module_ semantic_version = def_submodule(utils, "semantic_version");
  bind_semantic_version(semantic_version);
  nb::module_ lineage_utils = def_submodule(utils, "lineage_utils");
  nb::module_ dot_to_json = def_submodule(utils, "dot_to_json");
  bind_lineage(lineage_utils, dot_to_json);
  nb::module_ code_utils = def_submodule(utils, "code_utils");
  bind_code_utils(code_utils);
  nb::module_ cache_utils = def_submodule(utils, "cache_utils");
  bind_cache_utils(cache_utils);
  nb::module_ identifiers = def_submodule(utils, "feature_types_identifiers");
  bind_detectors(identifiers);
  nb::module_ sample_path = def_submodule(utils, "get_sample_data_path");
  sample_path.def("_get_sample_data_path", &engine::utils::py::get_sample_data_path,
                  "folder_name"_a = "sample_data", "The path of a data folder inside the installed package.");
}

}  // namespace pellar::bindings
