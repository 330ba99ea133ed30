/*
 * Covers the rules that choose how a test is run and on which data, using plain values with no
 * scan or Python object behind them. The category picks the road, the operation's name tells
 * whether two datasets are compared, and model_data_plan() says which of a model's data fill what
 * the test left empty. The other tests fix the texts of refusals and errors, which are compared
 * character by character.
 */
#include "engine/implementations/runners/test_road.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace pellar::engine::implementations::runners {
namespace {

TEST(TestRoad, SnapshotOperationsAreTheScansOnly) {
  struct Case {
    const char* name;
    bool scan;
    bool comparison;
  };
  // Each comparison name here is a scan name too, but not the reverse. The word scan may also
  // stand at the end, as in unknown_missing_categories_scan. `__class__` is an attribute of every
  // Python object and is still refused, so being an attribute is not enough.
  const Case cases[] = {
      {"scan_drift_metrics", true, true},
      {"scan_target_leakage_comparison", true, true},
      {"scan_accuracy_metrics", true, false},
      {"unknown_missing_categories_scan", true, false},
      {"scan_fingerprints", true, false},
      {"get_validator", false, false},
      {"__class__", false, false},
      {"scan_drift_metrics_rca", true, true},
      {"scan_concept_drift_metrics", true, true},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_snapshot_scan_operation(c.name), c.scan) << c.name;
    EXPECT_EQ(is_comparison_test(c.name), c.comparison) << c.name;
  }
}

TEST(TestRoad, StandInTargetTakesTheFirstFreeName) {
  EXPECT_EQ(stand_in_target_name({"a", "b"}), "no_target");
  EXPECT_EQ(stand_in_target_name({"no_target"}), "no_target_1");
  // Numbers are tried upwards from 1 and the first gap wins: with no_target, no_target_1 and
  // no_target_3 taken, the answer is no_target_2 and not no_target_4.
  EXPECT_EQ(stand_in_target_name({"no_target", "no_target_1", "no_target_3"}), "no_target_2");
  EXPECT_EQ(stand_in_target_name({}), "no_target");
}

TEST(TestRoad, TheCategoryChoosesTheRoad) {
  using entities::test_config::Category;
  struct Case {
    std::optional<Category> category;
    TestRoad road;
  };
  // A test without a category takes the same road as a kGeneral or kModel one, so a missing
  // category is not an error here.
  const Case cases[] = {
      {Category::kUnivariate, TestRoad::kNative},
      {Category::kDataPatterns, TestRoad::kNative},
      {Category::kGreatExpectations, TestRoad::kExpectation},
      {Category::kGeneral, TestRoad::kSnapshotOperation},
      {Category::kModel, TestRoad::kSnapshotOperation},
      {Category::kDistributionDifferences, TestRoad::kSnapshotOperation},
      {std::nullopt, TestRoad::kSnapshotOperation},
  };
  for (const Case& c : cases) EXPECT_EQ(test_road(c.category), c.road);
}

TEST(TestRoad, AnswersOfOtherThanThreeTablesAreRefusedAsPythonUnpacks) {
  // Three tables give no error at all, which is nullopt and not an empty text. Above three the
  // message leaves out the number received; below three it states it, so 2 gives "got 2".
  EXPECT_FALSE(three_tables_error(3).has_value());
  EXPECT_EQ(three_tables_error(4), "too many values to unpack (expected 3)");
  EXPECT_EQ(three_tables_error(0), "not enough values to unpack (expected 3, got 0)");
  EXPECT_EQ(three_tables_error(2), "not enough values to unpack (expected 3, got 2)");
}

TEST(TestRoad, AnUnrecordedDatasetIsNamedInTheRefusal) {
  EXPECT_EQ(unrecorded_dataset_message("140234"),
            "The test's \"dataset\" names dataset 140234, which the last scan of the script did not record; run a "
            "test that this scan recommended.");
}

TEST(TestRoad, AModelFillsTheDatasetsItsTestLeftEmpty) {
  struct Case {
    const char* test;
    bool has_dataset;
    bool has_comparison;
    ModelData dataset;
    ModelData comparison;
  };
  // A comparison test settles each side by itself. For any other test in the table the dataset
  // alone decides: if it was given, both sides are kKept, even a comparison that is absent
  // (scan_bias_metrics); if it was not, the comparison becomes kNothing, even one that was given.
  const Case cases[] = {
      // A comparison test compares training with validation data, keeping what it was given.
      {"scan_drift_metrics", false, false, ModelData::kTraining, ModelData::kValidation},
      {"scan_drift_metrics", true, false, ModelData::kKept, ModelData::kValidation},
      {"scan_drift_metrics", false, true, ModelData::kTraining, ModelData::kKept},
      {"scan_target_leakage_comparison", true, true, ModelData::kKept, ModelData::kKept},
      // Any other test takes the validation data alone, and no comparison with it.
      {"scan_accuracy_metrics", false, false, ModelData::kValidation, ModelData::kNothing},
      {"scan_accuracy_metrics", false, true, ModelData::kValidation, ModelData::kNothing},
      {"scan_accuracy_metrics", true, true, ModelData::kKept, ModelData::kKept},
      {"scan_bias_metrics", true, false, ModelData::kKept, ModelData::kKept},
      {"", false, false, ModelData::kValidation, ModelData::kNothing},
  };
  for (const Case& c : cases) {
    const ModelDataPlan plan = model_data_plan(c.test, c.has_dataset, c.has_comparison);
    // The two flags print as digits side by side, so "scan_drift_metrics 10" in a failure is the
    // row with a dataset and no comparison.
    EXPECT_EQ(plan.dataset, c.dataset) << c.test << " " << c.has_dataset << c.has_comparison;
    EXPECT_EQ(plan.comparison, c.comparison) << c.test << " " << c.has_dataset << c.has_comparison;
  }
}

TEST(TestRoad, TheBindingKeysAreTheRecordedObjectsATestNames) {
  const std::span<const char* const> keys = data_binding_keys();
  // Copied into strings because comparing the const char* elements would compare addresses and not
  // text. The order of the keys is part of the check.
  const std::vector<std::string> names(keys.begin(), keys.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dataset", "comparison_dataset", "comparison_dataset_label",
                                             "dataset_label", "model"}));
}

TEST(TestRoad, RefusalsNameWhatWasAskedFor) {
  EXPECT_EQ(not_implemented_message("z_score"), "Test: z_score is not implemented");
  EXPECT_EQ(no_test_message("my test"), "Unable to find appropriate test for \"my test\"");
  // The type's text brings its own quotes, which end up nested inside those of the message.
  EXPECT_EQ(label_type_message("<class 'int'>"), "Dataset label (name) has unknown type '<class 'int'>'");
  EXPECT_STREQ(dataset_failure_text(true), "Dataset issue with the raw dataset");
  EXPECT_STREQ(dataset_failure_text(false), "Failed to parse dataset to pellar 1.x format");
}

}  // namespace
}  // namespace pellar::engine::implementations::runners
