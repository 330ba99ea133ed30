#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pellar::agent {

// How a model's answer covers the code regions it was shown. Datasets are named by their
// object ids written as decimal texts, so that any integer the model sends can be compared.
struct FixCoverage {
  std::vector<std::string> unknown;    ///< ids the answer names that no region carries, once each, in answer order
  std::vector<std::string> uncovered;  ///< ids of regions that got no fix, in region order
  bool empty = false;                  ///< the answer proposes no fix while there were regions
};

/// Compares the ids of an answer's fixes with the ids of the regions shown to the model.
FixCoverage fix_coverage(const std::vector<std::string>& region_ids, const std::vector<std::string>& fix_ids);

/// The message that asks the model again when its answer cannot be used: fixes for datasets
/// it was not shown, or no fix at all. An answer that fixes only some of the regions is usable
/// and gets none.
std::optional<std::string> coverage_retry_message(const FixCoverage& coverage,
                                                  const std::vector<std::string>& region_ids);

}  // namespace pellar::agent
