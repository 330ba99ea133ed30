/*
 * Derives what a MiningColumn needs besides its raw values: numeric bounds, and category codes
 * numbered in sorted order. A separate test tells whether a source column has few distinct values
 * for its length. The functions share no state and work only on their arguments.
 */
#include "engine/anomaly_detection/core/mining_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/errors.hpp"

namespace pellar::engine::anomaly_detection::core {

void set_bounds(MiningColumn& column) {
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (double value : column.values) {
    if (std::isnan(value)) continue;
    if (value < low) low = value;
    if (value > high) high = value;
  }
  // The bounds cross only if no value was seen, since they start at plus and minus infinity.
  if (low > high) low = high = 0.0;
  column.min_val = low;
  column.max_val = high;
}

bool few_distinct_values(const pellar::core::datasets::TableColumn& column, std::int64_t rows, double share) {
  if (rows <= 0) return false;
  const double total = static_cast<double>(rows);
  // The fewest values that are not fewer than the share: counting never needs to go further.
  auto limit = static_cast<std::int64_t>(std::ceil(share * total));
  while (static_cast<double>(limit) / total < share) ++limit;
  // With 10 rows and a share of 0.25 the limit is 3: two distinct values give 0.2 and pass, three
  // give 0.3 and fail. The floor of 1 covers a share of zero or less.
  const std::int64_t distinct = pellar::core::datasets::distinct_values_up_to(column, std::max<std::int64_t>(limit, 1));
  return static_cast<double>(distinct) / total < share;
}

void set_sorted_codes(MiningColumn& column, std::span<const std::int64_t> codes, std::span<const std::int64_t> order) {
  const auto distinct = static_cast<std::int64_t>(order.size());
  // Inverts `order`: for values first seen as c, a, b the order is {1, 2, 0}, the ranks become {2,
  // 0, 1}, and a row holding c gets code 2.
  std::vector<std::int32_t> rank(order.size(), -1);
  for (std::size_t r = 0; r < order.size(); ++r) {
    // A rank already set means a repeated entry. With the range check this makes `order` a
    // permutation, so no rank stays at -1.
    if (order[r] < 0 || order[r] >= distinct || rank[static_cast<std::size_t>(order[r])] >= 0) {
      throw common::InvalidArgument("The sort order of a column's values lists each value once.");
    }
    rank[static_cast<std::size_t>(order[r])] = static_cast<std::int32_t>(r);
  }
  column.kind = FeatureKind::kCat;
  column.category_count = static_cast<std::int32_t>(distinct);
  column.codes.resize(codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] >= distinct) throw common::InvalidArgument("A category code names no value of its column.");
    column.codes[i] = codes[i] < 0 ? -1 : rank[static_cast<std::size_t>(codes[i])];
  }
}

}  // namespace pellar::engine::anomaly_detection::core
