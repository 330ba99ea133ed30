#include "core/snapshots/snapshot_keywords.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pellar::core::snapshots {
namespace {

TEST(SnapshotKeywords, FieldsCreateSetsAreGivenTwiceAndOnlyTheRestAreTaken) {
  struct Case {
    CreatedSnapshot made;
    const char* keyword;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {CreatedSnapshot::kSnapshot, "bias_params", std::nullopt},
      {CreatedSnapshot::kSnapshot, "significant_features", std::nullopt},
      {CreatedSnapshot::kSnapshot, "store", std::nullopt},
      {CreatedSnapshot::kSnapshot, "model", "Snapshot() got multiple values for argument 'model'"},
      {CreatedSnapshot::kSnapshot, "run_id", "Snapshot() got multiple values for argument 'run_id'"},
      {CreatedSnapshot::kSnapshot, "colour", "Snapshot() got an unexpected keyword argument 'colour'"},
      {CreatedSnapshot::kSnapshot, "", "Snapshot() got an unexpected keyword argument ''"},
      {CreatedSnapshot::kRecommender, "status", std::nullopt},
      {CreatedSnapshot::kRecommender, "store", std::nullopt},
      {CreatedSnapshot::kRecommender, "project", "RecommenderSnapshot() got multiple values for argument 'project'"},
      // the recommender snapshot has no model, stage or bias parameters
      {CreatedSnapshot::kRecommender, "model", "RecommenderSnapshot() got an unexpected keyword argument 'model'"},
      {CreatedSnapshot::kRecommender, "bias_params",
       "RecommenderSnapshot() got an unexpected keyword argument 'bias_params'"},
  };
  for (const Case& c : cases) EXPECT_EQ(create_keyword_refusal(c.made, c.keyword), c.refusal) << c.keyword;
}

}  // namespace
}  // namespace pellar::core::snapshots
