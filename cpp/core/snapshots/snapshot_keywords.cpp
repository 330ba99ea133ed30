#include "core/snapshots/snapshot_keywords.hpp"

#include <algorithm>
#include <initializer_list>

namespace pellar::core::snapshots {
namespace {

bool listed(std::initializer_list<std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<std::string> create_keyword_refusal(CreatedSnapshot made, std::string_view keyword) {
  const bool snapshot = made == CreatedSnapshot::kSnapshot;
  const std::string_view class_name = snapshot ? "Snapshot" : "RecommenderSnapshot";
  const bool fixed =
      snapshot ? listed({"id", "name", "dataset", "comparison_dataset", "model", "project", "generate_data_profiles",
                         "enable_significance_calculation", "pipeline_id", "run_id"},
                        keyword)
               : listed({"id", "name", "dataset", "comparison_dataset", "project", "pipeline_id", "run_id"}, keyword);
  std::string said(class_name);
  if (fixed) return said.append("() got multiple values for argument '").append(keyword).append("'");
  const bool taken = snapshot ? listed({"bias_params", "stage", "status", "store", "significant_features"}, keyword)
                              : listed({"status", "store"}, keyword);
  if (taken) return std::nullopt;
  return said.append("() got an unexpected keyword argument '").append(keyword).append("'");
}

}  // namespace pellar::core::snapshots
