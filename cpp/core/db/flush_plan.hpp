#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "core/db/schema.hpp"

namespace pellar::core::db {

// The order in which a flush of the library session inserts its new rows. The records the
// session reaches are nodes numbered by the caller; each lists the records its relations
// hold, in relation order (a list's items in list order).

struct FlushNode {
  const TableSpec* table = nullptr;
  bool persistent = false;           // stored already: written by update, not insert
  std::vector<std::size_t> related;  // nodes its relations hold
};

/// One table's run of the insertion order: positions [begin, end) of `order`.
struct InsertGroup {
  const TableSpec* table = nullptr;
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct InsertPlan {
  std::vector<std::size_t> order;  // new nodes, in the order their rows are inserted
  std::vector<InsertGroup> groups;
};

/// The new nodes reachable from `roots` (each root, then what it holds, depth first, so
/// that records come in the order they were added and listed), ordered by their table's
/// flush rank (parents before children, stable), cut into runs of one table.
InsertPlan insert_plan(const std::vector<FlushNode>& nodes, std::span<const std::size_t> roots);

}  // namespace pellar::core::db
