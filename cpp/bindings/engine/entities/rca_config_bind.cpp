/*
 * Exposes RCA plans, their graphs and the test contexts of a walk to Python as validated records.
 * bind_rca_config first makes the two text enumerations, then registers the graph, the plan
 * classes and the context classes, and last the free functions. The record classes get their
 * common surface from def_record, which takes a validate function and a dump function and derives
 * construction, model_validate, model_dump and copying from them. What is specific to a class,
 * such as fields, equality and JSON output, is added next to it.
 */
#include "bindings/engine/entities/record_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "engine/entities/names.hpp"
#include "engine/entities/rca_config/py/pellar_dataset.hpp"
#include "engine/entities/rca_config/py/pellar_rca.hpp"
#include "engine/entities/rca_config/py/pellar_test_context.hpp"
#include "engine/entities/rca_config/py/rca_config.hpp"

namespace pellar::bindings::engine_entities_rca_config_bind {
namespace {

using common::py::gc_slots;
using engine::entities::kRcaConfigPublic;
using engine::entities::rca_config::RcaGraph;
using engine::entities::rca_config::TransitionOptions;
using engine::entities::rca_config::py::PellarDataset;
using engine::entities::rca_config::py::PellarModel;
using engine::entities::rca_config::py::PellarRCA;
using engine::entities::rca_config::py::PellarTestContext;
using engine::entities::rca_config::py::PellarTests;
using engine::entities::rca_config::py::RCAConfig;
using engine::entities::rca_config::py::RCARecommenderConfig;
namespace records = engine::entities::py;
namespace rca_config = engine::entities::rca_config;
namespace rca_py = engine::entities::rca_config::py;

void bind_rca_graph(nb::module_& m, const char* path) {
  nb::class_<RcaGraph> graph(m, "RCAGraph", "The directed graph of an RCA plan's edges, out-edges in insertion order.");
  // Python cannot construct a graph, since no constructor is bound, and can only receive one from
  // C++. Calls that return edge data go through rca_py helpers that build Python objects, while
  // the plain queries bind RcaGraph methods directly. has_edge has no argument names and so takes
  // its arguments by position only.
  graph.def_prop_ro("nodes", &RcaGraph::labels)
      .def("out_edges", &rca_py::graph_out_edges, "node"_a, "data"_a = false)
      .def_prop_ro("edges", &rca_py::graph_edge_list)
      .def("successors", &RcaGraph::successors, "node"_a)
      .def("get_edge_data", &rca_py::graph_edge_data, "u"_a, "v"_a)
      .def("has_edge", &RcaGraph::has_edge)
      .def("self_loops", &RcaGraph::self_loops)
      .def("__contains__", &RcaGraph::contains)
      .def("__len__", &RcaGraph::size);
  set_public_module(graph, path);
}

void bind_plan(nb::module_& m, const char* path) {
  nb::class_<TransitionOptions> options(m, "PellarRCATransitionOptions", "The options of one edge of an RCA graph.");
  // Keyword construction, model_validate and model_validate_json all end in the validate function
  // given here, so a rule added there holds for each of these ways in. The false selects the form
  // for model_dump; model_dump_json below passes true to get values ready for JSON text.
  def_record(
      options, &rca_py::validate_transition_options,
      [](const TransitionOptions& o) -> nb::object { return rca_py::dump_transition_options(o, false); },
      "PellarRCATransitionOptions");
  // The two enumerated options are stored as C++ values. Their getters return the Python
  // enumeration member and their setters convert back, so they depend on the enumerations made in
  // bind_rca_config. Assigning a field converts its type but does not run the record's validate
  // function again. __deepcopy__ returns by value, so the copy constructor makes the new record
  // and the memo is not needed.
  options
      .def_prop_rw(
          "condition", [](const TransitionOptions& o) { return rca_py::transition_condition_member(o.condition); },
          &rca_py::set_condition)
      .def_rw("switch_to_parent_context", &TransitionOptions::switch_to_parent_context)
      .def_prop_rw(
          "lineage_transition_option",
          [](const TransitionOptions& o) { return rca_py::lineage_option_member(o.lineage_transition_option); },
          &rca_py::set_lineage_transition_option)
      .def_rw("maintain_base_comparison_linkage", &TransitionOptions::maintain_base_comparison_linkage)
      .def_rw("feature_filter", &TransitionOptions::feature_filter)
      .def("model_dump_json",
           [](const TransitionOptions& o) { return records::dumps_compact(rca_py::dump_transition_options(o, true)); })
      .def(
          "__deepcopy__", [](const TransitionOptions& o, nb::handle) { return o; }, "memo"_a.none())
      .def("__eq__", [](const TransitionOptions& o, nb::handle other) {
        // The type check has to come first, because casting an object of another type to this
        // reference would throw. With it, comparison with a string, for example, gives False.
        return nb::isinstance<TransitionOptions>(other) && o == nb::cast<const TransitionOptions&>(other);
      });
  set_public_module(options, path);

  nb::class_<PellarRCA> rca(m, "PellarRCA", "The graph of an RCA plan and the node where a walk starts.");
  def_record(
      rca, &rca_py::validate_pellar_rca,
      [](const PellarRCA& r) -> nb::object { return rca_py::dump_pellar_rca(r, false); }, "PellarRCA");
  // graph has no setter, so the edges of an existing plan cannot be replaced by assignment, while
  // default_entrypoint can be.
  rca.def_prop_ro("graph", &rca_py::graph_edges)
      .def_rw("default_entrypoint", &PellarRCA::default_entrypoint)
      .def("model_dump_json",
           [](const PellarRCA& r) { return records::dumps_compact(rca_py::dump_pellar_rca(r, true)); })
      .def(
          "__deepcopy__", [](const PellarRCA& r, nb::handle) { return r; }, "memo"_a.none())
      .def("__eq__", &rca_py::pellar_rca_equals);
  set_public_module(rca, path);

  // The record holds Python objects, which may refer back to it. gc_slots lets Python's cycle
  // collector look through the record; without it such a cycle would never be freed.
  nb::class_<PellarTests> tests(m, "PellarTests", nb::type_slots(gc_slots<PellarTests>),
                                "The tests of an RCA plan per node and their parameters.");
  // dump takes no flag here, so model_dump and model_dump_json start from the same structure.
  def_record(tests, &PellarTests::validate, [](const PellarTests& t) -> nb::object { return t.dump(); }, "PellarTests");
  // Only config_overrides is marked as accepting None. Deep copying is a method that receives the
  // memo, because copying the C++ object alone would leave both records sharing the Python objects
  // inside.
  tests.def_rw("nodes", &PellarTests::nodes)
      .def_rw("config", &PellarTests::config)
      .def_rw("config_overrides", &PellarTests::config_overrides, nb::arg("value").none())
      .def("model_dump_json", [](const PellarTests& t) { return records::dumps_compact(t.dump()); })
      .def("__deepcopy__", &PellarTests::deep_copy, "memo"_a.none())
      .def("__eq__", &PellarTests::equals);
  set_public_module(tests, path);

  nb::class_<RCAConfig> config(m, "RCAConfig", nb::type_slots(gc_slots<RCAConfig>),
                               "One RCA plan: the tests per node and the graph the analysis walks.");
  def_record(config, &RCAConfig::validate, [](const RCAConfig& c) -> nb::object { return c.dump(false); }, "RCAConfig");
  // tests and rca are writable, so a plan can change after validation. The graph property builds a
  // new graph on each read; a caller with several queries should keep the result, and read it
  // again after changing rca.
  config.def_rw("tests", &RCAConfig::tests)
      .def_rw("rca", &RCAConfig::rca)
      .def("model_dump_json", &RCAConfig::dump_json)
      .def("__deepcopy__", &RCAConfig::deep_copy, "memo"_a.none())
      .def("__eq__", &RCAConfig::equals)
      .def("apply_test_overrides", &RCAConfig::apply_test_overrides, "test_parameters"_a,
           "Copy the failed test's parameters into the node tests, as the overrides say.")
      .def_prop_ro("rca_networkx_graph", &RCAConfig::graph_view, "A new directed-graph view of the edges.");
  set_public_module(config, path);

  nb::class_<RCARecommenderConfig> entry(m, "RCARecommenderConfig", nb::type_slots(gc_slots<RCARecommenderConfig>),
                                         "One RCA pool entry: the plan to run when the named test fails.");
  def_record(
      entry, &RCARecommenderConfig::validate, [](const RCARecommenderConfig& e) -> nb::object { return e.dump(false); },
      "RCARecommenderConfig");
  // model_validate_json reads one entry, whereas validate_pool_json expects a JSON array and
  // returns its entries. A pool file with two entries therefore has to go through the second.
  entry.def_rw("test_name", &RCARecommenderConfig::test_name)
      .def_rw("test_version", &RCARecommenderConfig::test_version)
      .def_rw("rca_config", &RCARecommenderConfig::rca_config)
      .def("model_dump_json", [](const RCARecommenderConfig& e) { return records::dumps_compact(e.dump(true)); })
      .def("__eq__", &RCARecommenderConfig::equals)
      .def("__deepcopy__", &RCARecommenderConfig::deep_copy, "memo"_a.none())
      .def_static("validate_pool_json", &RCARecommenderConfig::validate_list_json, "json_data"_a,
                  "The entries of an RCA pool file (a JSON array).");
  set_public_module(entry, path);
}

void bind_test_contexts(nb::module_& m, const char* path) {
  nb::class_<PellarDataset> dataset(m, "PellarDataset", nb::type_slots(gc_slots<PellarDataset>),
                                    "A reference to one scanned dataset inside a test context.");
  def_record(
      dataset, &PellarDataset::validate, [](const PellarDataset& d) -> nb::object { return d.dump(); },
      "PellarDataset");
  // from_scanned_state takes is_base and column_filter by keyword only, and None stands for not
  // given. Assigning to a field does not validate it.
  dataset.def_rw("name", &PellarDataset::name)
      .def_rw("object_id", &PellarDataset::object_id, nb::arg("value").none())
      .def_rw("state", &PellarDataset::state, nb::arg("value").none())
      .def_rw("uri", &PellarDataset::uri, nb::arg("value").none())
      .def_rw("base", &PellarDataset::base)
      .def_rw("config", &PellarDataset::config)
      .def_rw("columns", &PellarDataset::columns)
      .def_static("from_scanned_state", &PellarDataset::from_scanned_state, "astate"_a, nb::kw_only(),
                  "is_base"_a.none() = nb::none(), "column_filter"_a.none() = nb::none())
      .def("__str__", [](const PellarDataset& d) { return d.record_text(" "); })
      .def("__repr__", [](const PellarDataset& d) { return "PellarDataset(" + d.record_text(", ") + ")"; })
      .def("__eq__",
           [](const PellarDataset& d, nb::handle other) {
             // Equality uses same and hashing uses hash. Datasets that compare equal must have
             // equal hashes, so a change to the fields compared in one has to be checked against
             // the other.
             return nb::isinstance<PellarDataset>(other) && d.same(nb::cast<const PellarDataset&>(other));
           })
      .def("__hash__", &PellarDataset::hash);
  set_public_module(dataset, path);

  nb::class_<PellarModel> model(m, "PellarModel", nb::type_slots(gc_slots<PellarModel>),
                                "A reference to one scanned model inside a test context.");
  def_record(model, &PellarModel::validate, [](const PellarModel& d) -> nb::object { return d.dump(); }, "PellarModel");
  // Both static functions start from a scanned state: one gives the reference to the model, the
  // other the test contexts that follow from it.
  model.def_rw("name", &PellarModel::name)
      .def_rw("state", &PellarModel::state, nb::arg("value").none())
      .def_rw("object_id", &PellarModel::object_id, nb::arg("value").none())
      .def_rw("uri", &PellarModel::uri, nb::arg("value").none())
      .def_rw("trained", &PellarModel::trained)
      .def_static("from_scanned_state", &PellarModel::from_scanned_state, "astate"_a)
      .def_static("get_test_contexts", &PellarModel::get_test_contexts, "astate"_a)
      .def("__str__", [](const PellarModel& d) { return d.record_text(" "); })
      .def("__repr__", [](const PellarModel& d) { return "PellarModel(" + d.record_text(", ") + ")"; })
      .def("__eq__",
           [](const PellarModel& d, nb::handle other) {
             // As with datasets, another type compares unequal without a cast, and same and hash
             // have to agree.
             return nb::isinstance<PellarModel>(other) && d.same(nb::cast<const PellarModel&>(other));
           })
      .def("__hash__", &PellarModel::hash);
  set_public_module(model, path);

  // Contexts are linked in both directions, through parent_contexts and child_context. A parent
  // and child that point at each other form a reference cycle, which only the collector can free,
  // so the gc slots are essential here.
  nb::class_<PellarTestContext> context(m, "PellarTestContext", nb::type_slots(gc_slots<PellarTestContext>),
                                        "The datasets, labels and model one RCA step tests, and its links.");
  def_record(
      context, &PellarTestContext::validate, [](const PellarTestContext& c) -> nb::object { return c.dump(); },
      "PellarTestContext");
  // The datasets, their labels, the model, the entrypoint and the child link may be None, so code
  // that reads a context has to check them before use. parent_contexts and base_features carry no
  // such mark.
  context.def_rw("dataset", &PellarTestContext::dataset, nb::arg("value").none())
      .def_rw("dataset_labels", &PellarTestContext::dataset_labels, nb::arg("value").none())
      .def_rw("comparison_dataset", &PellarTestContext::comparison_dataset, nb::arg("value").none())
      .def_rw("comparison_dataset_labels", &PellarTestContext::comparison_dataset_labels, nb::arg("value").none())
      .def_rw("model", &PellarTestContext::model, nb::arg("value").none())
      .def_rw("entrypoint", &PellarTestContext::entrypoint, nb::arg("value").none())
      .def_rw("parent_contexts", &PellarTestContext::parent_contexts)
      .def_rw("child_context", &PellarTestContext::child_context, nb::arg("value").none())
      .def_rw("base_features", &PellarTestContext::base_features)
      .def_static("from_test", &PellarTestContext::from_test, "test_config"_a, "scan_results"_a)
      .def("__eq__", &PellarTestContext::equals)
      .def("__hash__", &PellarTestContext::hash)
      .def("__str__", &PellarTestContext::text)
      .def("__repr__", &PellarTestContext::repr);
  set_public_module(context, path);
}

void bind_rca_config(nb::module_& m) {
  const char* path = kRcaConfigPublic;
  // make_text_enum builds a Python Enum with str as its mixed-in type, so a member compares equal
  // to its text. It also registers the type by name for the C++ side, which is why both
  // enumerations are made before the classes whose properties return their members.
  make_text_enum(m, "LineageTransitionOption", rca_config::kLineageTransitionOptionMembers, path,
                 "Which part of a test context moves to its lineage parents.");
  make_text_enum(m, "TransitionCondition", rca_config::kTransitionConditionMembers, path,
                 "When an edge of the RCA graph is followed.");
  // Python reads the same limit that the C++ code defines, so the two cannot drift apart.
  m.attr("MIN_EDGE_COMPONENTS") = rca_config::kMinEdgeComponents;
  bind_rca_graph(m, path);
  bind_plan(m, path);
  bind_test_contexts(m, path);
  m.def("process_edge", &rca_py::process_edge_py, "anedge"_a,
        "Read one written edge into (source, target, options or None).");
  // object_id may be None, but scan_results may not: nanobind refuses None for an argument without
  // the none mark.
  m.def("get_datastate", &rca_py::get_datastate, "object_id"_a.none(), "scan_results"_a);
}

}  // namespace

// The package `engine.entities.rca_config`: RCA plans, their graphs and test contexts.
void bind_engine_entities_rca_config(nb::module_& entities) {
  // Package and module share a name, so the contents end up under entities.rca_config.rca_config;
  // the outer level stays empty apart from the inner module.
  nb::module_ package = def_submodule(entities, "rca_config");
  nb::module_ module = def_submodule(package, "rca_config");
  bind_rca_config(module);
}

}  // namespace pellar::bindings::engine_entities_rca_config_bind
