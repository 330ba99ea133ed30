#include "engine/implementations/test_recommenders/id_confirmation.hpp"

#include <cmath>

namespace pellar::engine::implementations::test_recommenders {

bool confirmed_identifier(const IdCandidate& column, double threshold) {
  if (column.rows <= 0) return false;
  const double share = static_cast<double>(column.distinct) / static_cast<double>(column.rows);
  if (column.named_as_id) return share > kRepeatedKeyShare;
  if (column.holds_times) return false;
  return share > threshold;
}

double expected_chance_repeats(std::span<const std::vector<std::int64_t>> value_counts, std::int64_t rows) {
  if (rows < 2) return 0.0;
  const double n = static_cast<double>(rows);
  // Summed in logarithms: a wide table's product underflows long before it matters.
  double log_expected = std::log(n) + std::log(n - 1.0) - std::log(2.0);
  for (const std::vector<std::int64_t>& counts : value_counts) {
    double agreeing = 0.0;
    for (std::int64_t count : counts) {
      const double c = static_cast<double>(count);
      agreeing += c * (c - 1.0);
    }
    if (!(agreeing > 0.0)) return 0.0;
    log_expected += std::log(agreeing) - std::log(n) - std::log(n - 1.0);
  }
  return std::exp(log_expected);
}

bool repeats_expected(std::span<const std::vector<std::int64_t>> value_counts, std::int64_t rows) {
  return expected_chance_repeats(value_counts, rows) > kChanceRepeatLevel;
}

}  // namespace pellar::engine::implementations::test_recommenders
