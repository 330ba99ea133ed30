#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/test_config/category.hpp"
#include "engine/utils/semantic_version.hpp"

namespace pellar::engine::entities::test_config::py {

using entities::py::Issues;
using entities::py::Loc;

/// Validates a TestCondition from a mapping (or takes a TestCondition as it is).
std::optional<TestCondition> read_test_condition(nb::handle value, const Loc& loc, Issues& issues);
TestCondition validate_test_condition(nb::handle value);
nb::dict dump_test_condition(const TestCondition& condition);

// One data test the engine can propose and run: what it is, what it runs on, how it is
// bound to the states of a scan. Validated when built; assignments afterwards are not.
class EntityTest {
 public:
  /// Validates a mapping (a decoded JSON object or keyword arguments); fills the alias.
  static EntityTest validate(nb::handle input);
  static EntityTest validate_json(std::string_view text);

  // Fields.
  std::string name;
  std::optional<std::string> alias;
  Category category = Category::kGeneral;
  nb::dict parameters;
  std::int64_t number_of_datasets_required = 0;
  std::int64_t number_of_models_required = 0;
  std::string description;
  std::vector<FeatureType> feature_type;
  utils::SemanticVersion version;
  bool active = true;
  nb::dict metadata;
  bool requires_dataset_features = false;
  std::optional<TestCondition> condition;
  bool dsa_eligible = true;

  // Memo slots of the ranking; not fields.
  std::optional<bool> has_train_validation_memo;
  std::optional<std::int64_t> rank_memo;

  /// Every field in order with native values (`with_version` false leaves the version out).
  nb::dict dump(bool with_version, bool json_values) const;
  nb::dict to_dict() const { return dump(false, false); }
  std::string to_json() const;
  bool equals(nb::handle other) const;
  std::size_t hash() const;
  EntityTest deep_copy(nb::handle memo) const;

  /// The enumerated fields as members of their Python enumerations, and setters that
  /// validate an assigned value as construction does.
  nb::object category_member() const;
  void set_category(nb::handle value);
  nb::list feature_type_members() const;
  void set_feature_type(nb::handle value);
  void set_version(nb::handle value);
  /// Fills an absent alias with the name; returns the test itself.
  static nb::object check_alias(nb::handle self);

  nb::object test() const;
  void update_parameters(nb::handle state, const std::string& parameter_name);
  EntityTest create_entity(nb::handle state, nb::handle features) const;
  nb::dict get_test_details() const;

  bool has_train_validation_dataset(nb::handle scan_result);
  std::int64_t get_test_rank(nb::handle scan_result);

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The binding record of a scanned state: {"names", "line_no", "state_id"}.
nb::dict binding_record(nb::handle state);

}  // namespace pellar::engine::entities::test_config::py
