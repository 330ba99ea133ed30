#include "engine/implementations/test_recommenders/drift_pairs.hpp"

namespace pellar::engine::implementations::test_recommenders {

bool holds_present_cells_only(const ColumnPair& pair) {
  return !pair.own_missing && pair.ancestor_missing && pair.rows_within && pair.same_values;
}

}  // namespace pellar::engine::implementations::test_recommenders
