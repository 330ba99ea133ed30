/*
 * Checks what becomes of an extra keyword passed to create() for the two kinds of snapshot. There
 * are three outcomes: nullopt for one that is taken, a "multiple values" text for a field create()
 * sets itself, and an "unexpected keyword" text that lists the options. The kind of snapshot
 * selects both the rule and the list.
 */
#include "core/snapshots/snapshot_keywords.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pellar::core::snapshots {
namespace {

// Starts with a semicolon because it is joined straight to the quoted keyword. The options are in
// alphabetical order, and a new one has to be added at its place.
constexpr const char* kSnapshotOptions =
    "; the options that exist are: 'bias_params', 'comparison_dataset', 'dataset', 'enable_significance_calculation', "
    "'generate_data_profiles', 'model', 'name', 'pipeline_id', 'pipeline_run_id', 'significant_features', 'stage', "
    "'status', 'store'.";
constexpr const char* kRecommenderOptions =
    "; the options that exist are: 'comparison_dataset', 'dataset', 'name', 'pipeline_id', 'pipeline_run_id', "
    "'status', 'store'.";

std::string unexpected(const char* keyword, const char* options) {
  return std::string("create() got an unexpected keyword argument '") + keyword + "'" + options;
}

TEST(SnapshotKeywords, FieldsCreateSetsAreGivenTwiceAndOnlyTheRestAreTaken) {
  struct Case {
    CreatedSnapshot made;
    const char* keyword;
    std::optional<std::string> refusal;
  };
  // The kind matters as much as the name: bias_params is taken for a snapshot and unknown for a
  // recommender. A name in the options list can still be refused, as model is for a snapshot,
  // because create() already passes it on.
  const Case cases[] = {
      {CreatedSnapshot::kSnapshot, "bias_params", std::nullopt},
      {CreatedSnapshot::kSnapshot, "significant_features", std::nullopt},
      {CreatedSnapshot::kSnapshot, "store", std::nullopt},
      {CreatedSnapshot::kSnapshot, "model", "Snapshot() got multiple values for argument 'model'"},
      {CreatedSnapshot::kSnapshot, "run_id", "Snapshot() got multiple values for argument 'run_id'"},
      {CreatedSnapshot::kSnapshot, "colour", unexpected("colour", kSnapshotOptions)},
      {CreatedSnapshot::kSnapshot, "datset", unexpected("datset", kSnapshotOptions)},
      {CreatedSnapshot::kSnapshot, "", unexpected("", kSnapshotOptions)},
      {CreatedSnapshot::kRecommender, "status", std::nullopt},
      {CreatedSnapshot::kRecommender, "store", std::nullopt},
      {CreatedSnapshot::kRecommender, "project", "RecommenderSnapshot() got multiple values for argument 'project'"},
      // the recommender snapshot has no model, stage or bias parameters
      {CreatedSnapshot::kRecommender, "model", unexpected("model", kRecommenderOptions)},
      {CreatedSnapshot::kRecommender, "bias_params", unexpected("bias_params", kRecommenderOptions)},
  };
  for (const Case& c : cases) EXPECT_EQ(create_keyword_refusal(c.made, c.keyword), c.refusal) << c.keyword;
}

}  // namespace
}  // namespace pellar::core::snapshots
