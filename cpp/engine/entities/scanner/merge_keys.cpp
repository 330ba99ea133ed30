#include "engine/entities/scanner/merge_keys.hpp"

#include <algorithm>
#include <utility>

namespace pellar::engine::entities::scanner {
namespace {

bool holds(const std::vector<std::string>& columns, const std::string& column) {
  return std::find(columns.begin(), columns.end(), column) != columns.end();
}

/// The columns of `left` that `right` holds too, in the left's order, each once.
std::vector<std::string> shared_columns(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  std::vector<std::string> shared;
  for (const std::string& column : left) {
    if (holds(right, column) && !holds(shared, column)) shared.push_back(column);
  }
  return shared;
}

/// A side's key: its index's levels where it is matched on its index (none where a level has
/// no name), else the columns named.
std::optional<std::vector<std::string>> side_key(bool index, const std::vector<std::string>& levels,
                                                 const std::vector<std::string>& columns) {
  if (!index) return columns;
  if (levels.empty() || holds(levels, std::string())) return std::nullopt;
  return levels;
}

}  // namespace

MergeCall join_call(std::vector<std::string> on, std::string how) {
  MergeCall call;
  call.left_index = on.empty();
  call.left_on = std::move(on);
  call.right_index = true;
  call.how = std::move(how);
  return call;
}

std::optional<MergeKeys> merge_keys(const MergeCall& call) {
  const std::string how = call.how.empty() ? "inner" : call.how;
  if (how == "cross") return std::nullopt;
  std::vector<std::string> left_on = call.left_on;
  std::vector<std::string> right_on = call.right_on;
  if (!call.on.empty()) {
    if (!left_on.empty() || !right_on.empty() || call.left_index || call.right_index) return std::nullopt;
    left_on = right_on = call.on;
  } else if (left_on.empty() && right_on.empty() && !call.left_index && !call.right_index) {
    if (!call.names_read) return std::nullopt;
    left_on = right_on = shared_columns(call.left_columns, call.right_columns);
    if (left_on.empty()) return std::nullopt;
  } else if (call.left_index == !left_on.empty() || call.right_index == !right_on.empty()) {
    return std::nullopt;  // a side keyed twice, or by neither columns nor its index
  }
  const auto left = side_key(call.left_index, call.left_levels, left_on);
  const auto right = side_key(call.right_index, call.right_levels, right_on);
  if (!left || !right || left->size() != right->size()) return std::nullopt;
  return MergeKeys{*left, *right, how};
}

std::optional<MergeKeys> merge_keys(const std::vector<std::string>& on, const std::vector<std::string>& left_on,
                                    const std::vector<std::string>& right_on, const std::string& how) {
  if (how == "cross") return std::nullopt;
  MergeKeys keys{on.empty() ? left_on : on, on.empty() ? right_on : on, how.empty() ? "inner" : how};
  if (keys.left_on.empty() && keys.right_on.empty()) return std::nullopt;
  return keys;
}

std::vector<std::string> right_key_in(const MergeKeys& merge, const std::vector<std::string>& columns) {
  const bool holds_all = std::all_of(merge.right_on.begin(), merge.right_on.end(),
                                     [&](const std::string& column) { return holds(columns, column); });
  return holds_all ? merge.right_on : std::vector<std::string>();
}

}  // namespace pellar::engine::entities::scanner
