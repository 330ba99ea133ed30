#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

// Which rows of an earlier table of a lineage some rows of a later table are. A step that
// keeps the rows but numbers them anew (a sort or a shuffle that ignores the index, an
// index reset) leaves labels that name other rows of the earlier table, so the labels alone
// cannot say. The rows' values can: over the columns both tables share whose values the
// later rows still hold as the earlier table holds them (a column that a step between them
// changed is left out), each later row is the earlier row with the same values, repeated
// values taken in their order.

/// What the values say about the rows' labels.
enum class RowOrigin {
  kUnknown,     // no shared column, or rows whose values the earlier table lacks
  kSameLabels,  // each row is the earlier row with its own label
  kMatched,     // each row is another earlier row, found by its values
};

struct RowOrigins {
  RowOrigin origin = RowOrigin::kUnknown;
  /// For `kMatched`: the earlier table's position of each later row, in their order.
  std::vector<std::int64_t> rows;
};

/// Where the rows `later_rows` (positions) of `later` come from in `earlier`.
/// `same_labels` holds, for each of them, the position in `earlier` of the row that carries
/// the same label; it is empty when some label names no row of `earlier`. The columns named
/// in `telling_apart` only tell apart rows that the other shared columns find (a label
/// beside each row): they alone find none.
RowOrigins row_origins(const Table& later, std::span<const std::int64_t> later_rows, const Table& earlier,
                       std::span<const std::int64_t> same_labels, std::span<const std::string> telling_apart = {});

}  // namespace pellar::core::datasets
