/*
 * Reduces a merge call to the two key lists it matched rows on, then answers questions about a
 * table made with them. A caller fills a MergeCall, by hand or starting from join_call, and
 * merge_keys returns the resolved MergeKeys or nothing; explode_keys builds the same record for an
 * explode, with no keys. The later functions take that record and compare it with a table's
 * columns, index levels, identity or row counts. The functions share no state, and where no key
 * applies the key lookups answer an empty list.
 */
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
  // The search is linear in both lists. With left {b, a, b} and right {a, b} the result is {b, a}:
  // the second b is dropped by the check against shared.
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
  // An unnamed level arrives as an empty string, so a single one rejects the whole index key.
  if (levels.empty() || holds(levels, std::string())) return std::nullopt;
  return levels;
}

}  // namespace

MergeCall join_call(std::vector<std::string> on, std::string how) {
  MergeCall call;
  // Read before `on` is moved from on the next line; afterwards its contents are unspecified.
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
    // An unread name might be one that both tables share, so a key built from the readable names
    // could be too short.
    if (!call.names_read) return std::nullopt;
    left_on = right_on = shared_columns(call.left_columns, call.right_columns);
    if (left_on.empty()) return std::nullopt;
  } else if (call.left_index == !left_on.empty() || call.right_index == !right_on.empty()) {
    return std::nullopt;  // a side keyed twice, or by neither columns nor its index
  }
  // By now each side has either key columns or its index, not both. A left key {a} against right
  // levels {x, y} still fails below, since one column cannot pair with two.
  const auto left = side_key(call.left_index, call.left_levels, left_on);
  const auto right = side_key(call.right_index, call.right_levels, right_on);
  if (!left || !right || left->size() != right->size()) return std::nullopt;
  return MergeKeys{*left, *right, how, call.left_table, call.right_table, call.right_rows};
}

std::vector<std::string> right_key_in(const MergeKeys& merge, const std::vector<std::string>& columns) {
  // all_of holds for an empty key, so an explode's record passes the test and still yields an
  // empty list.
  const bool holds_all = std::all_of(merge.right_on.begin(), merge.right_on.end(),
                                     [&](const std::string& column) { return holds(columns, column); });
  return holds_all ? merge.right_on : std::vector<std::string>();
}

std::vector<std::string> right_key_in_index(const MergeKeys& merge, const std::vector<std::string>& columns,
                                            const std::vector<std::string>& levels) {
  // Columns take precedence: a table that holds the key both ways is answered by right_key_in, not
  // here.
  if (!right_key_in(merge, columns).empty()) return {};
  return right_key_in(merge, levels);
}

MergeKeys explode_keys(std::uintptr_t table) { return MergeKeys{{}, {}, "explode", table}; }

bool is_left_parent(const MergeKeys& made, std::uintptr_t parent, std::size_t parents) {
  if (made.left_table != 0 && made.left_table == parent) return true;
  // A lone parent counts as the exploded table even when its identity differs from the recorded
  // one.
  return made.how == "explode" && parents == 1;
}

bool folded_into_lookup(const MergeKeys& made, std::uintptr_t parent, std::int64_t parent_rows) {
  if (made.how == "explode" || !made.right_by_index || made.right_table == 0 || made.right_rows < 0) return false;
  if (parent == made.right_table || parent == made.left_table) return false;
  return made.right_rows < parent_rows;
}

std::vector<std::string> repeated_left_key(const MergeKeys& made, const std::vector<std::string>& left_ids,
                                           const std::vector<std::string>& made_columns, std::int64_t left_rows,
                                           std::int64_t made_rows) {
  // Row growth is the evidence of repetition: 100 left rows becoming 120 can repeat an identifier,
  // while 100 staying 100 gives no key.
  if (made_rows <= left_rows) return {};
  const auto kept_identifier = [&](const std::string& column) {
    return holds(left_ids, column) && holds(made_columns, column);
  };
  if (made.how == "left") {
    if (made.left_on.size() == 1 && kept_identifier(made.left_on.front())) return made.left_on;
  } else if (made.how == "explode") {
    const auto found = std::find_if(left_ids.begin(), left_ids.end(), kept_identifier);
    if (found != left_ids.end()) return {*found};
  }
  return {};
}

}  // namespace pellar::engine::entities::scanner
