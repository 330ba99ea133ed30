/*
 * Turns Python mappings or JSON text into validated tests, binds them to scanned states and ranks
 * them for recommendation. Reading goes through a `FieldReader` that gathers every problem in a
 * shared `Issues`, which is raised once at the end; dumping walks the same fields back to Python.
 * Binding writes a state's object id into `parameters` and a matching record into `metadata`, and
 * ranking later compares those ids with the data of the scanned models. The ranking answers are
 * kept in memo slots that no method here resets, so parameters must be bound before the first
 * ranking.
 */
#include "engine/entities/test_config/py/entity_test.hpp"

#include <utility>

#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "engine/entities/names.hpp"

namespace pellar::engine::entities::test_config::py {
namespace {

using entities::py::FieldReader;
using entities::py::to_boolean;
using entities::py::to_integer;
using entities::py::to_text;

constexpr const char* kNativeTestsModule = "pellar_navlet.engine.implementations.pellar_tests.pellar_test_mappings";

// Converts every item even after one has failed, so that a single error names all bad entries.
// Each location carries the item's index: for ["numerical", "x"] the issue sits at index 1, and
// the whole list is refused.
std::optional<std::vector<FeatureType>> to_feature_types(nb::handle value, const Loc& loc, Issues& issues) {
  auto items = entities::py::to_items(value, loc, issues);
  if (!items) return std::nullopt;
  std::vector<FeatureType> out;
  bool ok = true;
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto member = entities::py::to_enum<FeatureType>(kFeatureTypeMembers, (*items)[i],
                                                     entities::py::extend(loc, std::to_string(i)), issues);
    if (member) {
      out.push_back(*member);
    } else {
      ok = false;
    }
  }
  if (!ok) return std::nullopt;
  return out;
}

// The two optionals mean different things: an empty outer one is a failed read, an engaged outer
// one with nothing inside is a valid null condition.
std::optional<std::optional<TestCondition>> to_optional_condition(nb::handle value, const Loc& loc, Issues& issues) {
  if (value.is_none()) return std::optional<TestCondition>();
  auto condition = read_test_condition(value, loc, issues);
  // Failure has to be told apart here. Returning the empty `condition` as it is would wrap it in
  // an engaged outer optional, and the failed read would pass for a null condition.
  if (!condition) return std::nullopt;
  return condition;
}

// `enum_text` uses the enumerator's position as the index into the member table, so the table must
// keep the declaration order: `kModel`, at position 7, gives "model".
nb::object category_value(Category category, bool json_values) {
  const char* text = entities::enum_text(kCategoryMembers, category);
  if (json_values) return nb::str(text);
  return entities::py::enum_member("Category", text);
}

nb::object feature_type_value(FeatureType type, bool json_values) {
  const char* text = entities::enum_text(kFeatureTypeMembers, type);
  if (json_values) return nb::str(text);
  return entities::py::enum_member("FeatureType", text);
}

// A missing key and a null value both answer None. The null check comes before `to_str`, so that
// an unbound parameter is never passed on to be turned into text.
nb::object object_id_text(const nb::dict& parameters, const char* key) {
  if (!parameters.contains(key)) return nb::none();
  nb::object value = parameters[key];
  if (value.is_none()) return nb::none();
  return entities::py::to_str(value);
}

// The object id of a model's dataset when it is there and holds rows; absent otherwise.
std::optional<nb::object> present_object_id(nb::handle data_state) {
  if (data_state.is_none()) return std::nullopt;
  if (PyObject_Length(data_state.ptr()) == 0) return std::nullopt;
  // `PyObject_Length` answers -1 with a Python error set when the length cannot be taken. As -1 is
  // not 0, it gets past the test above and must be thrown here, or the error would stay pending
  // during the next Python call.
  if (PyErr_Occurred()) throw nb::python_error();
  return data_state.attr("object_id");
}

}  // namespace

std::optional<TestCondition> read_test_condition(nb::handle value, const Loc& loc, Issues& issues) {
  // An instance was built already, so it is copied without reading its fields again.
  if (nb::isinstance<TestCondition>(value)) return nb::cast<TestCondition>(value);
  FieldReader reader(value, loc, issues);
  if (!reader.valid_input()) return std::nullopt;
  TestCondition condition;
  auto datasets = reader.required("number_of_datasets_required", to_integer);
  auto models = reader.required("number_of_models_required", to_integer);
  auto features = reader.required("minimum_number_of_dataset_features", to_integer);
  auto id_features = reader.with_default<std::int64_t>("minimum_number_of_dataset_id_features", 0, to_integer);
  auto parents = reader.with_default<bool>("requires_parents", false, to_boolean);
  // Asks the reader for its own failures and not whether `issues` is empty: when the condition is
  // nested in a test, `issues` may already hold problems of the outer fields.
  if (reader.failures() > 0) return std::nullopt;
  return TestCondition{*datasets, *models, *features, *id_features, *parents};
}

TestCondition validate_test_condition(nb::handle value) {
  Issues issues;
  auto condition = read_test_condition(value, {}, issues);
  entities::py::raise_if_failed("TestCondition", issues);
  // Dereferencing relies on each failed read having left an issue, so that the line above has
  // thrown before an empty optional gets here.
  return *condition;
}

nb::dict dump_test_condition(const TestCondition& condition) {
  nb::dict out;
  out["number_of_datasets_required"] = condition.number_of_datasets_required;
  out["number_of_models_required"] = condition.number_of_models_required;
  out["minimum_number_of_dataset_features"] = condition.minimum_number_of_dataset_features;
  out["minimum_number_of_dataset_id_features"] = condition.minimum_number_of_dataset_id_features;
  out["requires_parents"] = condition.requires_parents;
  return out;
}

// Given an instance, answers a copy whose `parameters` and `metadata` are still the same Python
// dicts as the original's; `deep_copy` is the way to separate them.
EntityTest EntityTest::validate(nb::handle input) {
  if (nb::isinstance<EntityTest>(input)) return nb::cast<const EntityTest&>(input);
  Issues issues;
  FieldReader reader(input, {}, issues);
  EntityTest test;
  if (reader.valid_input()) {
    auto name = reader.required("name", to_text);
    // The alias is read raw because it may be left out: an invalid object means none was given and
    // is no issue, while a given one must pass `to_text`.
    nb::object alias = reader.raw("alias");
    std::optional<std::string> alias_text;
    if (alias.is_valid()) alias_text = to_text(alias, reader.at("alias"), issues);
    auto category = reader.required("category", [](nb::handle v, const Loc& loc, Issues& out) {
      return entities::py::to_enum<Category>(kCategoryMembers, v, loc, out);
    });
    auto parameters = reader.required("parameters", entities::py::to_dict);
    auto datasets = reader.required("number_of_datasets_required", to_integer);
    auto models = reader.required("number_of_models_required", to_integer);
    auto description = reader.required("description", to_text);
    auto feature_type = reader.required("feature_type", to_feature_types);
    auto version = reader.required("version", entities::py::to_version);
    auto active = reader.required("active", to_boolean);
    auto metadata = reader.with_default<nb::dict>("metadata", nb::dict(), entities::py::to_dict);
    auto requires_features = reader.with_default<bool>("requires_dataset_features", false, to_boolean);
    auto condition =
        reader.with_default<std::optional<TestCondition>>("condition", std::nullopt, to_optional_condition);
    auto dsa_eligible = reader.with_default<bool>("dsa_eligible", true, to_boolean);
    // The optionals may be dereferenced only when no field has failed. All fields are read before
    // this test, so one error reports every bad field together.
    if (issues.empty()) {
      test.name = *name;
      test.alias = alias_text;
      test.category = *category;
      test.parameters = *parameters;
      test.number_of_datasets_required = *datasets;
      test.number_of_models_required = *models;
      test.description = *description;
      test.feature_type = *feature_type;
      test.version = *version;
      test.active = *active;
      test.metadata = *metadata;
      test.requires_dataset_features = *requires_features;
      test.condition = *condition;
      test.dsa_eligible = *dsa_eligible;
      if (!test.alias) test.alias = test.name;  // alias defaulting, once every field is valid
    }
  }
  entities::py::raise_if_failed("EntityTest", issues);
  return test;
}

EntityTest EntityTest::validate_json(std::string_view text) { return validate(entities::py::loads(text)); }

// The memo slots are no fields and stay out. `json_values` picks plain texts for the enumerations
// and the version in place of their Python objects.
nb::dict EntityTest::dump(bool with_version, bool json_values) const {
  nb::dict out;
  out["name"] = name;
  out["alias"] = alias ? nb::object(nb::str(alias->c_str())) : nb::none();
  out["category"] = category_value(category, json_values);
  // A native dump gets a copied dict, so keys a caller adds to it do not reach the test. The JSON
  // form hands over the test's own dict, which `to_json` writes out at once.
  out["parameters"] = json_values ? nb::object(parameters) : nb::object(entities::py::copy_dict(parameters));
  out["number_of_datasets_required"] = number_of_datasets_required;
  out["number_of_models_required"] = number_of_models_required;
  out["description"] = description;
  nb::list types;
  for (FeatureType type : feature_type) types.append(feature_type_value(type, json_values));
  out["feature_type"] = types;
  if (with_version) out["version"] = json_values ? nb::object(nb::str(version.text().c_str())) : nb::cast(version);
  out["active"] = active;
  out["metadata"] = json_values ? nb::object(metadata) : nb::object(entities::py::copy_dict(metadata));
  out["requires_dataset_features"] = requires_dataset_features;
  out["condition"] = condition ? nb::object(dump_test_condition(*condition)) : nb::none();
  out["dsa_eligible"] = dsa_eligible;
  return out;
}

std::string EntityTest::to_json() const { return entities::py::dumps_compact(dump(true, true)); }

// Name, category and the other fields take no part, and an object of another type is simply
// unequal, without an error.
bool EntityTest::equals(nb::handle other) const {
  if (!nb::isinstance<EntityTest>(other)) return false;
  const EntityTest& that = nb::cast<const EntityTest&>(other);
  // (alias, version) compared as a pair: "a1" with 2.0.0 and "a" with 12.0.0 are two tests.
  return alias == that.alias && version == that.version && parameters.equal(that.parameters);
}

// Parameters are compared by `equals` but left out here: tests that differ only in them share a
// hash, which is allowed, and binding a parameter does not change the hash.
std::size_t EntityTest::hash() const {
  // Only what equality compares, so that equal tests hash alike.
  return std::hash<std::string>{}(alias.value_or("")) ^ (std::hash<std::string>{}(version.text()) * 31);
}

EntityTest EntityTest::deep_copy(nb::handle memo) const {
  // The member-wise copy shares both Python dicts with this test and takes the memo slots along;
  // the two lines below replace the shared dicts.
  EntityTest copy = *this;
  copy.parameters = nb::borrow<nb::dict>(entities::py::deep_copy(parameters, memo));
  copy.metadata = nb::borrow<nb::dict>(entities::py::deep_copy(metadata, memo));
  return copy;
}

nb::object EntityTest::category_member() const {
  return entities::py::enum_member("Category", enum_text(kCategoryMembers, category));
}

// Assigns only after the issues were raised, so a refused value leaves the old category in place.
void EntityTest::set_category(nb::handle value) {
  Issues issues;
  auto member = entities::py::to_enum<Category>(kCategoryMembers, value, {"category"}, issues);
  entities::py::raise_if_failed("EntityTest", issues);
  category = *member;
}

nb::list EntityTest::feature_type_members() const {
  nb::list types;
  for (FeatureType type : feature_type) {
    types.append(entities::py::enum_member("FeatureType", enum_text(kFeatureTypeMembers, type)));
  }
  return types;
}

void EntityTest::set_feature_type(nb::handle value) {
  feature_type.clear();
  for (nb::handle item : value) {
    Issues issues;
    auto member = entities::py::to_enum<FeatureType>(kFeatureTypeMembers, item, {"feature_type"}, issues);
    entities::py::raise_if_failed("EntityTest", issues);
    feature_type.push_back(*member);
  }
}

void EntityTest::set_version(nb::handle value) {
  Issues issues;
  auto parsed = entities::py::to_version(value, {"version"}, issues);
  entities::py::raise_if_failed("EntityTest", issues);
  version = *parsed;
}

// Works on the Python object so that the caller gets that same object back and not a copy.
nb::object EntityTest::check_alias(nb::handle self) {
  EntityTest& test = nb::cast<EntityTest&>(self);
  if (!test.alias) test.alias = test.name;
  return nb::borrow(self);
}

nb::object EntityTest::test() const {
  // Looked up at each call: a user or test may replace or extend PELLAR_TEST_MAPPING in its module.
  nb::object mapping = common::py::import_module(kNativeTestsModule).attr("PELLAR_TEST_MAPPING");
  // The lookup goes by alias, not by name; an absent alias is looked up as the empty text.
  return mapping[nb::str(alias.value_or("").c_str())];
}

nb::dict binding_record(nb::handle state) {
  nb::dict record;
  // The names in order: a set of texts iterates in the order of the process's text hashes.
  record["names"] = common::py::cached_module("builtins").attr("sorted")(state.attr("names"));
  record["line_no"] = state.attr("line_no");
  record["state_id"] = entities::py::to_str(state.attr("state_id"));
  return record;
}

void EntityTest::update_parameters(nb::handle state, const std::string& parameter_name) {
  nb::str key(parameter_name.c_str());
  parameters[key] = state.attr("object_id");
  // Created only when absent, so that the records of parameters bound earlier stay beside the new
  // one.
  if (!metadata.contains("parameters")) metadata["parameters"] = nb::dict();
  metadata["parameters"][key] = binding_record(state);
}

// Leaves this test untouched and works on a deep copy. A test without a "dataset" parameter comes
// back as a plain copy, with `state` and `features` unused.
EntityTest EntityTest::create_entity(nb::handle state, nb::handle features) const {
  EntityTest copy = deep_copy(nb::none());
  if (!copy.parameters.contains("dataset")) return copy;
  copy.parameters["dataset"] = state.attr("object_id");
  copy.parameters["features"] = features;
  nb::dict bindings;
  bindings["dataset"] = binding_record(state);
  // Starts from an empty dict, so the copy keeps none of the template's metadata, unlike
  // `update_parameters`, which adds to it.
  copy.metadata = nb::dict();
  copy.metadata["parameters"] = bindings;
  return copy;
}

nb::dict EntityTest::get_test_details() const {
  nb::dict details;
  details["test_name"] = name;
  details["description"] = description;
  details["dataset_object_id"] = object_id_text(parameters, "dataset");
  details["comparison_dataset_object_id"] = object_id_text(parameters, "comparison_dataset");
  details["model_object_id"] = object_id_text(parameters, "model");
  return details;
}

bool EntityTest::has_train_validation_dataset(nb::handle scan_result) {
  if (has_train_validation_memo) return *has_train_validation_memo;
  // A test that needs no dataset is answered without asking the scan for its models.
  if (number_of_datasets_required == 0) {
    has_train_validation_memo = false;
    return false;
  }
  for (auto [key, value] : parameters) {
    (void)key;
    nb::object models = scan_result.attr("get_models")();
    for (nb::handle model : models) {
      // Missing or empty training data take no part: a null parameter binds to nothing.
      std::vector<nb::object> ids;
      if (auto id = present_object_id(model.attr("training_dataset"))) ids.push_back(*id);
      if (auto id = present_object_id(model.attr("training_labels"))) ids.push_back(*id);
      for (nb::handle state : model.attr("validation_dataset")) ids.push_back(state.attr("object_id"));
      for (nb::handle state : model.attr("validation_labels")) ids.push_back(state.attr("object_id"));
      for (const nb::object& id : ids) {
        // One match between any parameter value and any id is enough. With {"dataset": "a1"} and a
        // model trained on the state "a1", the answer is true.
        if (value.equal(id)) {
          has_train_validation_memo = true;
          return true;
        }
      }
    }
  }
  has_train_validation_memo = false;
  return false;
}

std::int64_t EntityTest::get_test_rank(nb::handle scan_result) {
  // `test_rank` answers 1 to 4, so a stored 0 cannot come from here and counts as not ranked yet.
  if (rank_memo && *rank_memo != 0) return *rank_memo;
  // The scan is passed as a callable because only a general test that needs no model asks for it:
  // such a test ranks 3 when bound to a model's data and 4 otherwise, while one needing a model
  // ranks 2 without a look.
  std::int64_t rank =
      test_rank(category, number_of_models_required, [&] { return has_train_validation_dataset(scan_result); });
  rank_memo = rank;
  return rank;
}

// Shows the garbage collector the two dicts, which may hold objects that refer back to this test.
// A further Python member would have to be added here and in `clear`, or cycles through it could
// not be collected.
int EntityTest::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, parameters, metadata);
}

void EntityTest::clear() {
  parameters.clear();
  metadata.clear();
}

}  // namespace pellar::engine::entities::test_config::py
