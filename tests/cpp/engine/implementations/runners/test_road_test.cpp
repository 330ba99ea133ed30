#include "engine/implementations/runners/test_road.hpp"

#include <gtest/gtest.h>

namespace pellar::engine::implementations::runners {
namespace {

TEST(TestRoad, SnapshotOperationsAreTheScansOnly) {
  struct Case {
    const char* name;
    bool scan;
    bool comparison;
  };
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
  EXPECT_EQ(stand_in_target_name({"no_target", "no_target_1", "no_target_3"}), "no_target_2");
  EXPECT_EQ(stand_in_target_name({}), "no_target");
}

}  // namespace
}  // namespace pellar::engine::implementations::runners
