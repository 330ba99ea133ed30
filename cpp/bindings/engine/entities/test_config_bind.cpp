/*
 * Publishes the definitions of data tests to Python: two text enums, the preconditions record
 * TestCondition and the test record EntityTest. def_record receives a validating function and a
 * dumping function for each record, and field access, comparison and copying are added on top. The
 * behaviour of a test lives in EntityTest's native methods, which are bound by pointer; the
 * lambdas here mostly adapt signatures.
 */
#include "bindings/engine/entities/record_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "engine/entities/names.hpp"
#include "engine/entities/test_config/py/entity_test.hpp"

namespace pellar::bindings::engine_entities_test_config_bind {
namespace {

using common::py::gc_slots;
using engine::entities::kTestConfigPublic;
using engine::entities::test_config::TestCondition;
using engine::entities::test_config::py::EntityTest;
namespace records = engine::entities::py;
namespace test_config = engine::entities::test_config;

void bind_entity_test(nb::module_& m) {
  const char* path = kTestConfigPublic;
  // Both enums take their members from tables in test_config, so a new category or feature type is
  // added there and not in this binding.
  make_text_enum(m, "Category", test_config::kCategoryMembers, path, "The family of a test definition.");
  make_text_enum(m, "FeatureType", test_config::kFeatureTypeMembers, path, "The kind of feature a test applies to.");

  // Holds counts and flags, each readable and writable from Python. The fields are bound directly,
  // so an assignment stores the new value without passing through validate_test_condition.
  nb::class_<TestCondition> condition(m, "TestCondition", "Preconditions a recommender checks against a data state.");
  def_record(
      condition, &test_config::py::validate_test_condition,
      [](const TestCondition& c) -> nb::object { return test_config::py::dump_test_condition(c); }, "TestCondition");
  // `__deepcopy__` returns the record by value, which gives Python an independent copy, and
  // ignores the memo dict that the copy module passes along.
  condition.def_rw("number_of_datasets_required", &TestCondition::number_of_datasets_required)
      .def_rw("number_of_models_required", &TestCondition::number_of_models_required)
      .def_rw("minimum_number_of_dataset_features", &TestCondition::minimum_number_of_dataset_features)
      .def_rw("minimum_number_of_dataset_id_features", &TestCondition::minimum_number_of_dataset_id_features)
      .def_rw("requires_parents", &TestCondition::requires_parents)
      .def("model_dump_json",
           [](const TestCondition& c) { return records::dumps_compact(test_config::py::dump_test_condition(c)); })
      .def(
          "__deepcopy__", [](const TestCondition& c, nb::handle) { return c; }, "memo"_a.none())
      .def("__eq__", [](const TestCondition& c, nb::handle o) {
        // The type test comes first because the cast throws for a foreign object. Comparing a
        // condition with, say, a string therefore gives False and no error.
        return nb::isinstance<TestCondition>(o) && c == nb::cast<const TestCondition&>(o);
      });
  set_public_module(condition, path);

  // Refers to Python objects, so it is bound with gc_slots. `model_dump_json` and `to_json` are
  // two names for one native method and give the same text.
  nb::class_<EntityTest> test(m, "EntityTest", nb::type_slots(gc_slots<EntityTest>),
                              "One data test: what it is, what it needs and the scanned states it is bound to.");
  def_record(
      test, &EntityTest::validate, [](const EntityTest& t) -> nb::object { return t.dump(true, false); }, "EntityTest");
  // `category`, `feature_type` and `version` are written through setters, unlike the plain fields
  // around them. The `.none()` on `alias`, `condition`, `_has_train_validation_dataset` and
  // `_rank` lets Python assign None to them. `__eq__` and `__hash__` must be changed together,
  // because sets and dicts rely on equal tests having equal hashes.
  test.def_rw("name", &EntityTest::name)
      .def_rw("alias", &EntityTest::alias, nb::arg("value").none())
      .def_prop_rw("category", &EntityTest::category_member, &EntityTest::set_category)
      .def_rw("parameters", &EntityTest::parameters)
      .def_rw("number_of_datasets_required", &EntityTest::number_of_datasets_required)
      .def_rw("number_of_models_required", &EntityTest::number_of_models_required)
      .def_rw("description", &EntityTest::description)
      .def_prop_rw("feature_type", &EntityTest::feature_type_members, &EntityTest::set_feature_type)
      .def_prop_rw(
          "version", [](const EntityTest& t) { return t.version; }, &EntityTest::set_version)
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
      .def("check_alias", &EntityTest::check_alias)
      .def("__eq__", &EntityTest::equals)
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

}  // namespace

// The package `engine.entities.test_config`: test definitions.
void bind_engine_entities_test_config(nb::module_& entities) {
  nb::module_ package = def_submodule(entities, "test_config");
  // The classes are created in this inner module but carry the public path kTestConfigPublic.
  nb::module_ entity_test = def_submodule(package, "entity_test");
  bind_entity_test(entity_test);
}

}  // namespace pellar::bindings::engine_entities_test_config_bind
