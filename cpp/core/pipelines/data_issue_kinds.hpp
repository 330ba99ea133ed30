#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace pellar::core::pipelines {

// The seven kinds of finding of the two-dataset data-issue check, each with the aggregate
// that counts it, in the order the aggregates are made and recorded.

/// Whose features (with the target) an aggregate counts as tested.
enum class TestedOver { kBase, kComparison };

struct DataIssueKind {
  const char* finding;    // the finding's name
  const char* aggregate;  // the aggregate's name, also the issues' name
  TestedOver tested_over;
  /// Issues found is the number of features with a finding, not the number of findings.
  bool found_per_feature;
  /// The issue's threshold is the base dataset's (minimum, maximum) of the feature.
  bool base_range;
};

/// Every kind, in aggregate order.
std::span<const DataIssueKind> data_issue_kinds();

/// The position of the kind named `finding`, or nothing.
std::optional<std::size_t> data_issue_kind(std::string_view finding);

}  // namespace pellar::core::pipelines
