/*
 * Fixes which parameter names of an RCA plan count as naming a recorded object, and the exact
 * wording of the two refusals a plan can get.
 */
#include "engine/implementations/rca/rca_plan_rules.hpp"

#include <gtest/gtest.h>

namespace pellar::engine::implementations::rca {
namespace {

TEST(RcaPlanRules, OnlyTheDataAndModelBindingsNameRecordedObjects) {
  struct Case {
    const char* parameter;
    bool names_object;
  };
  // The whole name must match, case included: "Dataset" and "dataset " with a trailing space are
  // both turned down, as is the empty name.
  const Case cases[] = {
      {"dataset", true}, {"dataset_label", true}, {"comparison_dataset", true}, {"comparison_dataset_label", true},
      {"model", true},   {"features", false},     {"threshold", false},         {"Dataset", false},
      {"", false},       {"dataset ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(names_recorded_object(c.parameter), c.names_object) << c.parameter;
}

TEST(RcaPlanRules, RefusalsNameTheParameterTestAndNode) {
  EXPECT_EQ(undeclared_parameter_message("depth", "missing_data", "start"),
            "The RCA plan sets the parameter \"depth\" of test \"missing_data\" at node \"start\", which the test "
            "does not take.");
  // The value is inserted as given, so the single quotes around 'frame' belong to the argument,
  // while the message itself adds the double quotes.
  EXPECT_EQ(unrecorded_object_message("dataset", "missing_data", "start", "'frame'"),
            "The RCA plan gives the parameter \"dataset\" of test \"missing_data\" at node \"start\" the value "
            "'frame', which is no object id that the scan recorded.");
}

}  // namespace
}  // namespace pellar::engine::implementations::rca
