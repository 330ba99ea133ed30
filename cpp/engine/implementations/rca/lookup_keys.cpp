/*
 * Decides from column names and row counts alone how a walk over table lineage treats a table's
 * parents. `lookup_keys` names the columns through which the walk may reach a parent it does not
 * follow, and `combined_from` tells whether a step merged the parent's rows into fewer.
 */
#include "engine/implementations/rca/lookup_keys.hpp"

#include <algorithm>

namespace pellar::engine::implementations::rca {
namespace {

bool holds(const std::vector<std::string>& columns, const std::string& column) {
  return std::find(columns.begin(), columns.end(), column) != columns.end();
}

}  // namespace

bool finds_repeated_records(std::string_view test_name) { return test_name == "scan_duplicate_rows"; }

std::vector<std::vector<std::string>> lookup_keys(const std::vector<std::string>& table_columns, std::size_t table_rows,
                                                  const std::vector<ParentTable>& parents,
                                                  const std::vector<std::vector<std::string>>& repeated_keys) {
  std::vector<std::vector<std::string>> keys(parents.size());
  if (parents.size() < 2) return keys;
  const bool some_followed =
      std::any_of(parents.begin(), parents.end(), [](const ParentTable& parent) { return parent.followed; });
  if (!some_followed) return keys;
  std::vector<const ParentTable*> repeated;
  for (const ParentTable& parent : parents) {
    if (parent.followed && parent.rows < table_rows) repeated.push_back(&parent);
  }
  for (std::size_t i = 0; i < parents.size(); ++i) {
    if (parents[i].followed) continue;
    // The list may be shorter than `parents`, as its empty default is; a recorded key wins over
    // one worked out from shared columns.
    if (i < repeated_keys.size() && !repeated_keys[i].empty()) {
      keys[i] = repeated_keys[i];
      continue;
    }
    // `all_of` over an empty list is true, so without this check every column shared with the
    // table would pass as a key.
    if (repeated.empty()) continue;
    for (const std::string& column : parents[i].columns) {
      if (!holds(table_columns, column) || holds(keys[i], column)) continue;
      // With a table of id, city, zone and a repeated parent of id, city, a lookup of city, zone
      // gets the key city; zone fails because the repeated parent lacks it.
      const bool shared = std::all_of(repeated.begin(), repeated.end(),
                                      [&](const ParentTable* other) { return holds(other->columns, column); });
      if (shared) keys[i].push_back(column);
    }
  }
  return keys;
}

bool combined_from(const std::vector<std::string>& table_columns, std::size_t table_rows, const ParentTable& parent) {
  // A parent of customer, amount with 500 rows and a table of customer, total with 80 give true;
  // equal row counts give false whatever the columns.
  if (table_rows >= parent.rows) return false;
  // Whether `columns` lacks one of the columns `of` holds.
  const auto lacks = [](const std::vector<std::string>& columns, const std::vector<std::string>& of) {
    return std::any_of(of.begin(), of.end(), [&](const std::string& column) { return !holds(columns, column); });
  };
  return lacks(parent.columns, table_columns) && lacks(table_columns, parent.columns);
}

}  // namespace pellar::engine::implementations::rca
