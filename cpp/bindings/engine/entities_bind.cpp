#include <nanobind/stl/vector.h>

#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/python_errors.hpp"
#include "engine/entities/names.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/rca_config/py/pellar_dataset.hpp"
#include "engine/entities/rca_config/py/pellar_rca.hpp"
#include "engine/entities/rca_config/py/pellar_test_context.hpp"
#include "engine/entities/rca_config/py/rca_config.hpp"
#include "engine/entities/results/py/entity_test_result.hpp"
#include "engine/entities/results/py/rca_results.hpp"
#include "engine/entities/test_config/py/entity_test.hpp"
#include "engine/entities/validation_error.hpp"

namespace pellar::bindings {
namespace {

using namespace engine::entities;
using common::py::gc_slots;
using engine::utils::SemanticVersion;
using rca_config::LineageTransitionOption;
using rca_config::RcaGraph;
using rca_config::TransitionCondition;
using rca_config::TransitionOptions;
using rca_config::py::PellarDataset;
using rca_config::py::PellarModel;
using rca_config::py::PellarRCA;
using rca_config::py::PellarTestContext;
using rca_config::py::PellarTests;
using rca_config::py::RCAConfig;
using rca_config::py::RCARecommenderConfig;
using results::py::EntityTestResult;
using results::py::RCAResults;
using test_config::Category;
using test_config::FeatureType;
using test_config::TestCondition;
using test_config::py::EntityTest;

/// A Python enumeration whose members are their texts, made from a C++ table.
template <std::size_t N>
void make_text_enum(nb::module_& scope, const char* name, const std::array<TextEnumMember, N>& members,
                    const char* public_module, const char* doc) {
  nb::list items;
  for (const TextEnumMember& member : members) items.append(nb::make_tuple(member.name, member.value));
  nb::object type = nb::module_::import_("enum").attr("Enum")(
      name, items, "type"_a = nb::module_::import_("builtins").attr("str"), "module"_a = public_module);
  type.attr("__doc__") = doc;
  scope.attr(name) = type;
}

std::string record_repr(const char* name, nb::handle fields) {
  std::string text = std::string(name) + "(";
  bool first = true;
  for (auto [key, value] : nb::borrow<nb::dict>(fields)) {
    text += (first ? "" : ", ") + nb::cast<std::string>(key) + "=" + nb::cast<std::string>(nb::repr(value));
    first = false;
  }
  return text + ")";
}

nb::object model_copy(nb::handle self, nb::handle update, bool deep) {
  nb::module_ copy = nb::module_::import_("copy");
  nb::object duplicate = deep ? copy.attr("deepcopy")(self) : copy.attr("copy")(self);
  if (!update.is_none()) {
    for (auto [key, value] : nb::borrow<nb::dict>(update)) nb::setattr(duplicate, key, value);
  }
  return duplicate;
}

/// The shared surface of validated records: keyword construction, model_* operations, copies.
template <typename Dump, typename T, typename... Extra>
void def_record(nb::class_<T, Extra...>& cls, T (*validate)(nb::handle), Dump dump, const char* name) {
  cls.def("__init__", [validate](T* self, nb::kwargs kwargs) { new (self) T(validate(kwargs)); })
      .def_static("model_validate", [validate](nb::handle obj) { return validate(obj); }, "obj"_a)
      .def_static(
          "model_validate_json",
          [validate](std::string_view text) { return validate(py::loads(text)); }, "json_data"_a)
      .def("model_dump", [dump](const T& self) { return dump(self); })
      .def("model_copy", &model_copy, "update"_a.none() = nb::none(), "deep"_a = false)
      .def("__copy__", [](const T& self) { return T(self); })
      .def("__repr__", [dump, name](const T& self) { return record_repr(name, dump(self)); });
}

nb::object condition_member(TransitionCondition value) { return rca_config::py::transition_condition_member(value); }

void bind_validation_error(nb::module_& entities) {
  nb::object error = new_exception(entities, "pellar_navlet.engine.entities.ValidationError",
                                   "A record could not be built; `errors` lists each failing field with its message.",
                                   PyExc_ValueError);
  common::py::register_python_error_type(common::ErrorKind::kRecordValidationError, error);
  nb::register_exception_translator([](const std::exception_ptr& thrown, void*) {
    try {
      std::rethrow_exception(thrown);
    } catch (const ValidationError& e) {
      nb::handle type = common::py::python_error_type(common::ErrorKind::kRecordValidationError);
      nb::object exception = nb::borrow(type)(nb::str(e.what()));
      nb::list errors;
      for (const ValidationIssue& issue : e.issues()) {
        nb::dict entry;
        entry["loc"] = nb::tuple(nb::cast(issue.loc));
        entry["msg"] = issue.message;
        errors.append(entry);
      }
      exception.attr("errors") = errors;
      exception.attr("title") = e.title();
      PyErr_SetObject(type.ptr(), exception.ptr());
    }
  });
}

void bind_test_config(nb::module_& m) {
  const char* path = kTestConfigPublic;
  make_text_enum(m, "Category", test_config::kCategoryMembers, path, "The family of a test definition.");
  make_text_enum(m, "FeatureType", test_config::kFeatureTypeMembers, path, "The kind of feature a test applies to.");

  nb::class_<TestCondition> condition(m, "TestCondition", "Preconditions a recommender checks against a data state.");
  def_record(
      condition, &test_config::py::validate_test_condition,
      [](const TestCondition& c) -> nb::object { return test_config::py::dump_test_condition(c); }, "TestCondition");
  condition.def_rw("number_of_datasets_required", &TestCondition::number_of_datasets_required)
      .def_rw("number_of_models_required", &TestCondition::number_of_models_required)
      .def_rw("minimum_number_of_dataset_features", &TestCondition::minimum_number_of_dataset_features)
      .def_rw("minimum_number_of_dataset_id_features", &TestCondition::minimum_number_of_dataset_id_features)
      .def_rw("requires_parents", &TestCondition::requires_parents)
      .def("model_dump_json",
           [](const TestCondition& c) { return py::dumps_compact(test_config::py::dump_test_condition(c)); })
      .def("__deepcopy__", [](const TestCondition& c, nb::handle) { return c; }, "memo"_a.none())
      .def("__eq__", [](const TestCondition& c, nb::handle o) {
        return nb::isinstance<TestCondition>(o) && c == nb::cast<const TestCondition&>(o);
      });
  set_public_module(condition, path);

  nb::class_<EntityTest> test(m, "EntityTest", nb::type_slots(gc_slots<EntityTest>),
                              "One data test: what it is, what it needs and the scanned states it is bound to.");
  def_record(
      test, &EntityTest::validate, [](const EntityTest& t) -> nb::object { return t.dump(true, false); },
      "EntityTest");
  test.def_rw("name", &EntityTest::name)
      .def_rw("alias", &EntityTest::alias, nb::arg("value").none())
      .def_prop_rw(
          "category",
          [](const EntityTest& t) {
            return py::enum_member(kTestConfigModule, "Category", enum_text(test_config::kCategoryMembers, t.category));
          },
          [](EntityTest& t, nb::handle value) {
            py::Issues issues;
            auto member = py::to_enum<Category>(test_config::kCategoryMembers, value, {"category"}, issues);
            py::raise_if_failed("EntityTest", issues);
            t.category = *member;
          })
      .def_rw("parameters", &EntityTest::parameters)
      .def_rw("number_of_datasets_required", &EntityTest::number_of_datasets_required)
      .def_rw("number_of_models_required", &EntityTest::number_of_models_required)
      .def_rw("description", &EntityTest::description)
      .def_prop_rw(
          "feature_type",
          [](const EntityTest& t) {
            nb::list types;
            for (FeatureType type : t.feature_type) {
              types.append(
                  py::enum_member(kTestConfigModule, "FeatureType", enum_text(test_config::kFeatureTypeMembers, type)));
            }
            return types;
          },
          [](EntityTest& t, nb::handle value) {
            nb::dict probe;
            t.feature_type.clear();
            for (nb::handle item : value) {
              py::Issues issues;
              auto member = py::to_enum<FeatureType>(test_config::kFeatureTypeMembers, item, {"feature_type"}, issues);
              py::raise_if_failed("EntityTest", issues);
              t.feature_type.push_back(*member);
            }
          })
      .def_prop_rw(
          "version", [](const EntityTest& t) { return t.version; },
          [](EntityTest& t, nb::handle value) {
            py::Issues issues;
            auto version = py::to_version(value, {"version"}, issues);
            py::raise_if_failed("EntityTest", issues);
            t.version = *version;
          })
      .def_rw("active", &EntityTest::active)
      .def_rw("metadata", &EntityTest::metadata)
      .def_rw("requires_dataset_features", &EntityTest::requires_dataset_features)
      .def_rw("condition", &EntityTest::condition, nb::arg("value").none())
      .def_rw("dsa_eligible", &EntityTest::dsa_eligible)
      .def_rw("_has_train_validation_dataset", &EntityTest::has_train_validation_memo, nb::arg("value").none())
      .def_rw("_rank", &EntityTest::rank_memo, nb::arg("value").none())
      .def("model_dump_json", &EntityTest::to_json)
      .def("to_dict", &EntityTest::to_dict, "The definition without its version, values as they are.")
      .def("to_json", &EntityTest::to_json, "The compact JSON text of every field.")
      .def("check_alias",
           [](nb::handle self) {
             EntityTest& t = nb::cast<EntityTest&>(self);
             if (!t.alias) t.alias = t.name;
             return nb::borrow(self);
           })
      .def("__eq__", [](const EntityTest& t, nb::handle other) { return t.equals(other); })
      .def("__hash__", &EntityTest::hash)
      .def("__deepcopy__", &EntityTest::deep_copy, "memo"_a.none())
      .def_prop_ro("test", &EntityTest::test, "The native test registered under the alias.")
      .def("update_parameters", &EntityTest::update_parameters, "state"_a, "parameter_name"_a)
      .def("create_entity", &EntityTest::create_entity, "state"_a, "features"_a)
      .def("get_test_details", &EntityTest::get_test_details)
      .def("has_train_validation_dataset", &EntityTest::has_train_validation_dataset, "scan_result"_a)
      .def("get_test_rank", &EntityTest::get_test_rank, "scan_result"_a);
  set_public_module(test, path);
}

nb::object edge_attributes(const TransitionOptions& options) { return rca_config::py::dump_transition_options(options, false); }

void bind_rca_graph(nb::module_& m, const char* path) {
  nb::class_<RcaGraph> graph(m, "RCAGraph", "The directed graph of an RCA plan's edges, out-edges in insertion order.");
  auto label_of = [](const RcaGraph& g, std::size_t i) { return g.labels()[i]; };
  graph.def_prop_ro("nodes", [](const RcaGraph& g) { return g.labels(); })
      .def(
          "out_edges",
          [label_of](const RcaGraph& g, const std::string& node, bool data) {
            nb::list edges;
            auto index = g.index(node);
            if (!index) return edges;
            for (const RcaGraph::OutEdge& e : g.out_edges(*index)) {
              if (data) {
                edges.append(nb::make_tuple(node, label_of(g, e.target), edge_attributes(e.options)));
              } else {
                edges.append(nb::make_tuple(node, label_of(g, e.target)));
              }
            }
            return edges;
          },
          "node"_a, "data"_a = false)
      .def_prop_ro("edges",
                   [label_of](const RcaGraph& g) {
                     nb::list edges;
                     for (std::size_t v = 0; v < g.labels().size(); ++v) {
                       for (const RcaGraph::OutEdge& e : g.out_edges(v)) {
                         edges.append(nb::make_tuple(g.labels()[v], label_of(g, e.target)));
                       }
                     }
                     return edges;
                   })
      .def(
          "successors",
          [label_of](const RcaGraph& g, const std::string& node) {
            std::vector<std::string> out;
            if (auto index = g.index(node)) {
              for (const RcaGraph::OutEdge& e : g.out_edges(*index)) out.push_back(label_of(g, e.target));
            }
            return out;
          },
          "node"_a)
      .def(
          "get_edge_data",
          [](const RcaGraph& g, const std::string& u, const std::string& v) -> nb::object {
            auto source = g.index(u);
            auto target = g.index(v);
            if (!source || !target) return nb::none();
            for (const RcaGraph::OutEdge& e : g.out_edges(*source)) {
              if (e.target == *target) return edge_attributes(e.options);
            }
            return nb::none();
          },
          "u"_a, "v"_a)
      .def("has_edge",
           [](const RcaGraph& g, const std::string& u, const std::string& v) {
             auto source = g.index(u);
             auto target = g.index(v);
             if (!source || !target) return false;
             for (const RcaGraph::OutEdge& e : g.out_edges(*source)) {
               if (e.target == *target) return true;
             }
             return false;
           })
      .def("self_loops", &RcaGraph::self_loops)
      .def("__contains__", [](const RcaGraph& g, const std::string& node) { return g.index(node).has_value(); })
      .def("__len__", [](const RcaGraph& g) { return g.labels().size(); });
  set_public_module(graph, path);
}

void bind_rca_config(nb::module_& m) {
  const char* path = kRcaConfigPublic;
  make_text_enum(m, "LineageTransitionOption", rca_config::kLineageTransitionOptionMembers, path,
                 "Which part of a test context moves to its lineage parents.");
  make_text_enum(m, "TransitionCondition", rca_config::kTransitionConditionMembers, path,
                 "When an edge of the RCA graph is followed.");
  m.attr("MIN_EDGE_COMPONENTS") = rca_config::kMinEdgeComponents;
  bind_rca_graph(m, path);

  nb::class_<TransitionOptions> options(m, "PellarRCATransitionOptions", "The options of one edge of an RCA graph.");
  def_record(
      options, &rca_config::py::validate_transition_options,
      [](const TransitionOptions& o) -> nb::object { return rca_config::py::dump_transition_options(o, false); },
      "PellarRCATransitionOptions");
  options
      .def_prop_rw(
          "condition", [](const TransitionOptions& o) { return condition_member(o.condition); },
          [](TransitionOptions& o, nb::handle value) {
            py::Issues issues;
            auto member =
                py::to_enum<TransitionCondition>(rca_config::kTransitionConditionMembers, value, {"condition"}, issues);
            py::raise_if_failed("PellarRCATransitionOptions", issues);
            o.condition = *member;
          })
      .def_rw("switch_to_parent_context", &TransitionOptions::switch_to_parent_context)
      .def_prop_rw(
          "lineage_transition_option",
          [](const TransitionOptions& o) { return rca_config::py::lineage_option_member(o.lineage_transition_option); },
          [](TransitionOptions& o, nb::handle value) {
            py::Issues issues;
            auto member = py::to_enum<LineageTransitionOption>(rca_config::kLineageTransitionOptionMembers, value,
                                                               {"lineage_transition_option"}, issues);
            py::raise_if_failed("PellarRCATransitionOptions", issues);
            o.lineage_transition_option = *member;
          })
      .def_rw("maintain_base_comparison_linkage", &TransitionOptions::maintain_base_comparison_linkage)
      .def_rw("feature_filter", &TransitionOptions::feature_filter)
      .def("model_dump_json",
           [](const TransitionOptions& o) { return py::dumps_compact(rca_config::py::dump_transition_options(o, true)); })
      .def("__deepcopy__", [](const TransitionOptions& o, nb::handle) { return o; }, "memo"_a.none())
      .def("__eq__", [](const TransitionOptions& o, nb::handle other) {
        return nb::isinstance<TransitionOptions>(other) && o == nb::cast<const TransitionOptions&>(other);
      });
  set_public_module(options, path);

  nb::class_<PellarRCA> rca(m, "PellarRCA", "The graph of an RCA plan and the node where a walk starts.");
  def_record(
      rca, &rca_config::py::validate_pellar_rca,
      [](const PellarRCA& r) -> nb::object { return rca_config::py::dump_pellar_rca(r, false); }, "PellarRCA");
  rca.def_prop_ro("graph", &rca_config::py::graph_edges)
      .def_rw("default_entrypoint", &PellarRCA::default_entrypoint)
      .def("model_dump_json",
           [](const PellarRCA& r) { return py::dumps_compact(rca_config::py::dump_pellar_rca(r, true)); })
      .def("__deepcopy__", [](const PellarRCA& r, nb::handle) { return r; }, "memo"_a.none())
      .def("__eq__", [](const PellarRCA& r, nb::handle other) {
        if (!nb::isinstance<PellarRCA>(other)) return false;
        return rca_config::py::dump_pellar_rca(r, true).equal(
            rca_config::py::dump_pellar_rca(nb::cast<const PellarRCA&>(other), true));
      });
  set_public_module(rca, path);

  nb::class_<PellarTests> tests(m, "PellarTests", nb::type_slots(gc_slots<PellarTests>),
                                "The tests of an RCA plan per node and their parameters.");
  def_record(
      tests, &PellarTests::validate, [](const PellarTests& t) -> nb::object { return t.dump(); }, "PellarTests");
  tests.def_rw("nodes", &PellarTests::nodes)
      .def_rw("config", &PellarTests::config)
      .def_rw("config_overrides", &PellarTests::config_overrides, nb::arg("value").none())
      .def("model_dump_json", [](const PellarTests& t) { return py::dumps_compact(t.dump()); })
      .def("__deepcopy__", &PellarTests::deep_copy, "memo"_a.none())
      .def("__eq__", [](const PellarTests& t, nb::handle other) { return t.equals(other); });
  set_public_module(tests, path);

  nb::class_<RCAConfig> config(m, "RCAConfig", nb::type_slots(gc_slots<RCAConfig>),
                               "One RCA plan: the tests per node and the graph the analysis walks.");
  def_record(
      config, &RCAConfig::validate, [](const RCAConfig& c) -> nb::object { return c.dump(false); }, "RCAConfig");
  config.def_rw("tests", &RCAConfig::tests)
      .def_rw("rca", &RCAConfig::rca)
      .def("model_dump_json", &RCAConfig::dump_json)
      .def("__deepcopy__", &RCAConfig::deep_copy, "memo"_a.none())
      .def("__eq__", [](const RCAConfig& c, nb::handle other) { return c.equals(other); })
      .def("apply_test_overrides", &RCAConfig::apply_test_overrides, "test_parameters"_a,
           "Copy the failed test's parameters into the node tests, as the overrides say.")
      .def_prop_ro("rca_networkx_graph", &RCAConfig::graph_view, "A new directed-graph view of the edges.");
  set_public_module(config, path);

  nb::class_<RCARecommenderConfig> entry(m, "RCARecommenderConfig", nb::type_slots(gc_slots<RCARecommenderConfig>),
                                         "One RCA pool entry: the plan to run when the named test fails.");
  def_record(
      entry, &RCARecommenderConfig::validate,
      [](const RCARecommenderConfig& e) -> nb::object { return e.dump(false); }, "RCARecommenderConfig");
  entry.def_rw("test_name", &RCARecommenderConfig::test_name)
      .def_rw("test_version", &RCARecommenderConfig::test_version)
      .def_rw("rca_config", &RCARecommenderConfig::rca_config)
      .def("model_dump_json", [](const RCARecommenderConfig& e) { return py::dumps_compact(e.dump(true)); })
      .def("__eq__", [](const RCARecommenderConfig& e, nb::handle other) { return e.equals(other); })
      .def(
          "__deepcopy__",
          [](const RCARecommenderConfig& e, nb::handle memo) {
            return RCARecommenderConfig{e.test_name, e.test_version, e.rca_config.deep_copy(memo)};
          },
          "memo"_a.none())
      .def_static(
          "validate_pool_json", [](std::string_view text) { return RCARecommenderConfig::validate_list_json(text); },
          "json_data"_a, "The entries of an RCA pool file (a JSON array).");
  set_public_module(entry, path);

  nb::class_<PellarDataset> dataset(m, "PellarDataset", nb::type_slots(gc_slots<PellarDataset>),
                                    "A reference to one scanned dataset inside a test context.");
  def_record(
      dataset, &PellarDataset::validate, [](const PellarDataset& d) -> nb::object { return d.dump(); },
      "PellarDataset");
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
      .def("__eq__", [](const PellarDataset& d, nb::handle other) {
        return nb::isinstance<PellarDataset>(other) && d.same(nb::cast<const PellarDataset&>(other));
      })
      .def("__hash__", &PellarDataset::hash);
  set_public_module(dataset, path);

  nb::class_<PellarModel> model(m, "PellarModel", nb::type_slots(gc_slots<PellarModel>),
                                "A reference to one scanned model inside a test context.");
  def_record(
      model, &PellarModel::validate, [](const PellarModel& d) -> nb::object { return d.dump(); }, "PellarModel");
  model.def_rw("name", &PellarModel::name)
      .def_rw("state", &PellarModel::state, nb::arg("value").none())
      .def_rw("object_id", &PellarModel::object_id, nb::arg("value").none())
      .def_rw("uri", &PellarModel::uri, nb::arg("value").none())
      .def_rw("trained", &PellarModel::trained)
      .def_static("from_scanned_state", &PellarModel::from_scanned_state, "astate"_a)
      .def_static("get_test_contexts", &PellarModel::get_test_contexts, "astate"_a)
      .def("__str__", [](const PellarModel& d) { return d.record_text(" "); })
      .def("__repr__", [](const PellarModel& d) { return "PellarModel(" + d.record_text(", ") + ")"; })
      .def("__eq__", [](const PellarModel& d, nb::handle other) {
        return nb::isinstance<PellarModel>(other) && d.same(nb::cast<const PellarModel&>(other));
      })
      .def("__hash__", &PellarModel::hash);
  set_public_module(model, path);

  nb::class_<PellarTestContext> context(m, "PellarTestContext", nb::type_slots(gc_slots<PellarTestContext>),
                                        "The datasets, labels and model one RCA step tests, and its links.");
  def_record(
      context, &PellarTestContext::validate, [](const PellarTestContext& c) -> nb::object { return c.dump(); },
      "PellarTestContext");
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
      .def("__eq__", [](const PellarTestContext& c, nb::handle other) { return c.equals(other); })
      .def("__hash__", &PellarTestContext::hash)
      .def("__str__", &PellarTestContext::text)
      .def("__repr__", &PellarTestContext::repr);
  set_public_module(context, path);

  m.def(
      "process_edge", [](nb::handle anedge) { return rca_config::py::process_edge_py(anedge); }, "anedge"_a,
      "Read one written edge into (source, target, options or None).");
  m.def("get_datastate", &rca_config::py::get_datastate, "object_id"_a.none(), "scan_results"_a);
}

void bind_results(nb::module_& test_result_module, nb::module_& rca_result_module) {
  nb::class_<EntityTestResult> result(test_result_module, "EntityTestResult",
                                      nb::type_slots(gc_slots<EntityTestResult>),
                                      "The record of one run of one test and its three result tables.");
  result
      .def(nb::init<nb::object, nb::object, nb::object, nb::object, nb::object, bool, nb::object, nb::object,
                    nb::object, nb::object, nb::object>(),
           "run_id"_a, "test_name"_a, "test_params"_a, "test_started"_a.none(), "test_finished"_a.none() = nb::none(),
           "test_ran"_a = false, "result"_a.none() = nb::none(), "pipeline"_a.none() = nb::none(),
           "project"_a.none() = nb::none(), "rca_config"_a.none() = nb::none(), "test"_a.none() = nb::none())
      .def_rw("run_id", &EntityTestResult::run_id)
      .def_rw("test_name", &EntityTestResult::test_name)
      .def_rw("test_params", &EntityTestResult::test_params)
      .def_rw("test_started", &EntityTestResult::test_started, nb::arg("value").none())
      .def_rw("test_finished", &EntityTestResult::test_finished, nb::arg("value").none())
      .def_rw("test_ran", &EntityTestResult::test_ran)
      .def_rw("result", &EntityTestResult::result, nb::arg("value").none())
      .def_rw("pipeline", &EntityTestResult::pipeline, nb::arg("value").none())
      .def_rw("project", &EntityTestResult::project, nb::arg("value").none())
      .def_rw("rca_config", &EntityTestResult::rca_config, nb::arg("value").none())
      .def_rw("test", &EntityTestResult::test, nb::arg("value").none())
      .def("to_json", &EntityTestResult::to_json, "The wire form of the result.")
      .def("to_dict", &EntityTestResult::to_dict)
      .def("format_issue_summary", &EntityTestResult::format_issue_summary)
      .def("get_results_features", &EntityTestResult::get_results_features)
      .def("get_test_results_summary", &EntityTestResult::get_test_results_summary,
           "terminal_features_set"_a.none() = nb::none(), "features_grouped"_a = false)
      .def("number_of_issues", &EntityTestResult::number_of_issues)
      .def("__eq__", [](const EntityTestResult& r, nb::handle other) { return r.equals(other); })
      .def("__hash__", &EntityTestResult::hash);
  set_public_module(result, kEntityTestResultPublic);

  nb::class_<RCAResults> rca(rca_result_module, "RCAResults", nb::type_slots(gc_slots<RCAResults>),
                             "The RCA Results dataclass.");
  rca.def("__init__", [](RCAResults* self, nb::kwargs kwargs) { new (self) RCAResults(RCAResults::validate(kwargs)); })
      .def_static("model_validate", &RCAResults::validate, "obj"_a)
      .def_rw("results", &RCAResults::results)
      .def("get_terminal_node_context", &RCAResults::get_terminal_node_context)
      .def("get_rca_data_lineage_subgraph", &RCAResults::get_rca_data_lineage_subgraph, "lineage_format"_a = "dot")
      .def("interpret", &RCAResults::interpret)
      .def("interpret_features", &RCAResults::interpret_features)
      .def("interpret_base_feature_set", &RCAResults::interpret_base_feature_set);
  set_public_module(rca, kRcaResultPublic);
  rca_result_module.def("feature_in_result", &results::py::feature_in_result, "afeature"_a, "testresult"_a);
  rca_result_module.def("interpret_context", &results::py::interpret_context, "context"_a, "prefix"_a = "");
}

}  // namespace

// The test and RCA records, beside the scan states in the same `entities` submodule.
void bind_engine_entity_records(nb::module_& engine) {
  nb::module_ entities = def_submodule(engine, "entities");
  bind_validation_error(entities);
  nb::module_ test_config_package = def_submodule(entities, "test_config");
  nb::module_ entity_test = def_submodule(test_config_package, "entity_test");
  bind_test_config(entity_test);
  nb::module_ rca_config_package = def_submodule(entities, "rca_config");
  nb::module_ rca_config_module = def_submodule(rca_config_package, "rca_config");
  bind_rca_config(rca_config_module);
  nb::module_ results_package = def_submodule(entities, "results");
  nb::module_ entity_test_result = def_submodule(results_package, "entity_test_result");
  nb::module_ rca_result = def_submodule(results_package, "rca_result");
  bind_results(entity_test_result, rca_result);
}

}  // namespace pellar::bindings
