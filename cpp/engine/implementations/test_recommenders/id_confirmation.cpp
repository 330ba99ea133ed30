#include "engine/implementations/test_recommenders/id_confirmation.hpp"

namespace pellar::engine::implementations::test_recommenders {

bool confirmed_identifier(const IdCandidate& column, double threshold) {
  if (column.named_as_id) return true;
  if (column.holds_times || column.rows <= 0) return false;
  return static_cast<double>(column.distinct) / static_cast<double>(column.rows) > threshold;
}

}  // namespace pellar::engine::implementations::test_recommenders
