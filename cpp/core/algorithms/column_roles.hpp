#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pellar::core::algorithms {

// Which columns of a frame a segment tree splits as thresholds (continuous) and which as
// categories, from what the caller listed: the decision every tree over frames makes before
// it converts a column.

/// The split columns of each kind, by name.
struct ColumnRoles {
  std::vector<std::string> continuous;
  std::vector<std::string> categorical;
};

/// The roles of the frame's `columns` (in frame order). A kind is given when its list holds
/// one non-empty name: given alone, the other kind is every other column of the frame; both
/// given, both stay as listed; neither, `guess` names both. Then each column of `dates`
/// listed as categorical is cut at thresholds over its instants instead (never one category
/// per day): it leaves the categorical list and joins the continuous one, once.
ColumnRoles column_roles(const std::vector<std::string>& columns, ColumnRoles given,
                         const std::vector<std::string>& dates, const std::function<ColumnRoles()>& guess);

}  // namespace pellar::core::algorithms
