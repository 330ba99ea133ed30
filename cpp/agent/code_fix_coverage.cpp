/*
 * Searches the id lists both ways, for fixes that name no shown region and for regions without a
 * fix, then turns that record into a retry message or nothing.
 */
#include "agent/code_fix_coverage.hpp"

#include "common/str_cat.hpp"

#include <algorithm>

namespace pellar::agent {
namespace {

bool holds(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

FixCoverage fix_coverage(const std::vector<std::string>& region_ids, const std::vector<std::string>& fix_ids) {
  FixCoverage coverage;
  for (const std::string& id : fix_ids) {
    // Regions {1, 2} with fixes {3, 3, 1} give unknown {3} and uncovered {2}; the second test
    // keeps the repeated 3 out.
    if (!holds(region_ids, id) && !holds(coverage.unknown, id)) coverage.unknown.push_back(id);
  }
  for (const std::string& id : region_ids) {
    if (!holds(fix_ids, id)) coverage.uncovered.push_back(id);
  }
  // Stays false when there were no regions, since then an answer without fixes misses nothing.
  coverage.empty = fix_ids.empty() && !region_ids.empty();
  return coverage;
}

std::optional<std::string> coverage_retry_message(const FixCoverage& coverage,
                                                  const std::vector<std::string>& region_ids) {
  if (!coverage.unknown.empty()) {
    return "The code fix(es) name dataset id(s) " + common::str_join(coverage.unknown, ", ") +
           ", which are not among the code snippets. Give each fix the dataset_id of its snippet (" +
           common::str_join(region_ids, ", ") + ") and try again.";
  }
  if (coverage.empty) {
    return "The answer proposes no code fix. Propose a fix for at least one of the code snippets (dataset_id " +
           common::str_join(region_ids, ", ") + ") and try again.";
  }
  return std::nullopt;
}

}  // namespace pellar::agent
