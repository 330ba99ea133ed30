/*
 * Looks up a cell by position, with one static empty cell for out-of-range reads.
 */
#include "spark/plans/collected_rows.hpp"

namespace pellar::spark::plans {

const Cell& cell_at(const Row& row, std::size_t at) {
  static const Cell kNothing;
  return at < row.size() ? row[at] : kNothing;
}

}  // namespace pellar::spark::plans
