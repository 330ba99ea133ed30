/*
 * Settles test-runner choices from names, categories, flags and counts alone, keeping no state
 * between calls. Two predicates share one lookup in the snapshot scan registry, and the model-data
 * plan builds on the comparison predicate, so a change to a scan row reaches all three. The
 * remaining functions pick a road or build names and refusal texts, which they return rather than
 * throw.
 */
#include "engine/implementations/runners/test_road.hpp"

#include <array>
#include <unordered_set>

#include "core/snapshots/scan_registry.hpp"

namespace pellar::engine::implementations::runners {
namespace {

constexpr std::array<const char*, 5> kDataKeys = {"dataset", "comparison_dataset", "comparison_dataset_label",
                                                  "dataset_label", "model"};

}  // namespace

// The span views an array of static storage, so it stays valid after the call.
std::span<const char* const> data_binding_keys() { return kDataKeys; }

ModelDataPlan model_data_plan(std::string_view test, bool has_dataset, bool has_comparison) {
  ModelDataPlan plan;
  if (is_comparison_test(test)) {
    // Each side is filled on its own: with a dataset but no comparison, the plan is kKept and
    // kValidation.
    if (!has_dataset) plan.dataset = ModelData::kTraining;
    if (!has_comparison) plan.comparison = ModelData::kValidation;
  } else if (!has_dataset) {
    plan.dataset = ModelData::kValidation;
    // Set even when has_comparison is true; with a dataset present, this branch is skipped and
    // both sides stay kKept.
    plan.comparison = ModelData::kNothing;
  }
  return plan;
}

std::string not_implemented_message(std::string_view name) {
  return "Test: " + std::string(name) + " is not implemented";
}

std::string no_test_message(std::string_view alias) {
  return "Unable to find appropriate test for \"" + std::string(alias) + "\"";
}

std::string label_type_message(std::string_view type) {
  return "Dataset label (name) has unknown type '" + std::string(type) + "'";
}

const char* dataset_failure_text(bool data_problem) {
  return data_problem ? "Dataset issue with the raw dataset" : "Failed to parse dataset to pellar 1.x format";
}

bool is_snapshot_scan_operation(std::string_view name) { return core::snapshots::find_scan(name) != nullptr; }

bool is_comparison_test(std::string_view name) {
  const core::snapshots::ScanRow* row = core::snapshots::find_scan(name);
  // An unregistered name gives false, so model_data_plan handles it as an ordinary test.
  return row != nullptr && row->model_data == core::snapshots::ModelTestData::kComparison;
}

TestRoad test_road(std::optional<entities::test_config::Category> category) {
  using entities::test_config::Category;
  // An empty category equals no enumerator, so it falls through to the last return.
  if (category == Category::kUnivariate || category == Category::kDataPatterns) return TestRoad::kNative;
  if (category == Category::kGreatExpectations) return TestRoad::kExpectation;
  return TestRoad::kSnapshotOperation;
}

std::optional<std::string> three_tables_error(std::size_t count) {
  if (count > 3) return "too many values to unpack (expected 3)";
  // Only this text carries the count: two items end in "got 2".
  if (count < 3) return "not enough values to unpack (expected 3, got " + std::to_string(count) + ")";
  return std::nullopt;
}

std::string unrecorded_dataset_message(std::string_view id) {
  return "The test's \"dataset\" names dataset " + std::string(id) +
         ", which the last scan of the script did not record; run a test that this scan recommended.";
}

std::string stand_in_target_name(const std::vector<std::string>& columns) {
  const std::unordered_set<std::string> taken(columns.begin(), columns.end());
  std::string name = "no_target";
  // Ends because the set is finite: with "no_target" and "no_target_1" taken, the result is
  // "no_target_2".
  for (int suffix = 1; taken.count(name) != 0; ++suffix) name = "no_target_" + std::to_string(suffix);
  return name;
}

}  // namespace pellar::engine::implementations::runners
