#include "engine/implementations/test_recommenders/id_confirmation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <unordered_map>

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

namespace {

/// The codes renumbered 0, 1, ... in order of first appearance over `rows`; the count of
/// distinct codes goes to `distinct`.
std::vector<std::int64_t> dense_codes(const std::vector<std::int64_t>& codes, const std::vector<std::size_t>& rows,
                                      std::int64_t& distinct) {
  std::unordered_map<std::int64_t, std::int64_t> seen;
  std::vector<std::int64_t> dense;
  dense.reserve(rows.size());
  for (std::size_t row : rows) {
    auto [it, added] = seen.try_emplace(codes[row], static_cast<std::int64_t>(seen.size()));
    dense.push_back(it->second);
  }
  distinct = static_cast<std::int64_t>(seen.size());
  return dense;
}

/// Pairs of rows that agree on the codes: the sum over the values of count * (count - 1) / 2.
double agreeing_pairs(const std::vector<std::int64_t>& tally) {
  double pairs = 0.0;
  for (std::int64_t count : tally) pairs += 0.5 * static_cast<double>(count) * static_cast<double>(count - 1);
  return pairs;
}

/// Pairs of rows that agree on both columns' codes. A small table of code pairs is counted
/// in place, a large one through a hash map.
double pairs_agreeing_on_both(const std::vector<std::int64_t>& first, std::int64_t first_distinct,
                              const std::vector<std::int64_t>& second, std::int64_t second_distinct) {
  const auto combinations = static_cast<double>(first_distinct) * static_cast<double>(second_distinct);
  if (combinations <= 4.0 * static_cast<double>(first.size()) + 1024.0) {
    std::vector<std::int64_t> tally(static_cast<std::size_t>(first_distinct * second_distinct), 0);
    for (std::size_t r = 0; r < first.size(); ++r) {
      ++tally[static_cast<std::size_t>(first[r] * second_distinct + second[r])];
    }
    return agreeing_pairs(tally);
  }
  std::unordered_map<std::int64_t, std::int64_t> tally;
  for (std::size_t r = 0; r < first.size(); ++r) ++tally[first[r] * second_distinct + second[r]];
  double pairs = 0.0;
  for (const auto& [code, count] : tally) pairs += 0.5 * static_cast<double>(count) * static_cast<double>(count - 1);
  return pairs;
}

/// A conditional share read from fewer agreeing pairs than this is left to the column's own.
constexpr double kFewestConditioningPairs = 30.0;

/// Whether the column `fixed` holds one value wherever the rows agree on both `first` and
/// `second`, read until the first pair of such rows that differs on it; where it does, the
/// pairs that agree on both go to `agreeing`.
bool fixed_where_both_agree(const std::vector<std::int64_t>& first, const std::vector<std::int64_t>& second,
                            std::int64_t second_distinct, const std::vector<std::int64_t>& fixed, double& agreeing) {
  struct Seen {
    std::int64_t value;
    std::int64_t rows;
  };
  std::unordered_map<std::int64_t, Seen> seen;
  for (std::size_t r = 0; r < first.size(); ++r) {
    auto [it, added] = seen.try_emplace(first[r] * second_distinct + second[r], Seen{fixed[r], 0});
    if (it->second.value != fixed[r]) return false;
    ++it->second.rows;
  }
  agreeing = 0.0;
  for (const auto& [key, both] : seen)
    agreeing += 0.5 * static_cast<double>(both.rows) * static_cast<double>(both.rows - 1);
  return true;
}

}  // namespace

double expected_repeats_of_distinct_rows(std::span<const std::vector<std::int64_t>> column_codes) {
  if (column_codes.empty()) return 0.0;
  const std::size_t rows = column_codes.front().size();
  std::vector<std::size_t> order(rows);
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto row_less = [&](std::size_t a, std::size_t b) {
    for (const std::vector<std::int64_t>& codes : column_codes) {
      if (codes[a] != codes[b]) return codes[a] < codes[b];
    }
    return false;
  };
  const auto row_equal = [&](std::size_t a, std::size_t b) { return !row_less(a, b) && !row_less(b, a); };
  std::sort(order.begin(), order.end(), row_less);
  order.erase(std::unique(order.begin(), order.end(), row_equal), order.end());
  const auto distinct_rows = static_cast<std::int64_t>(order.size());
  if (distinct_rows < 2) return 0.0;

  std::vector<std::vector<std::int64_t>> dense(column_codes.size());
  std::vector<std::int64_t> distinct(column_codes.size(), 0);
  for (std::size_t j = 0; j < column_codes.size(); ++j) {
    dense[j] = dense_codes(column_codes[j], order, distinct[j]);
    if (distinct[j] == distinct_rows) return 0.0;
  }
  std::vector<double> pairs(column_codes.size(), 0.0);
  for (std::size_t j = 0; j < column_codes.size(); ++j) {
    std::vector<std::int64_t> tally(static_cast<std::size_t>(distinct[j]), 0);
    for (std::int64_t code : dense[j]) ++tally[static_cast<std::size_t>(code)];
    pairs[j] = agreeing_pairs(tally);
  }
  const double all_pairs = 0.5 * static_cast<double>(distinct_rows) * static_cast<double>(distinct_rows - 1);
  // A column worked out from two before it (an income per year of age beside the income and
  // the age) holds one value wherever they agree, and adds nothing to the chance of a repeat.
  // It is read so only where the pairs agreeing on the two are enough that a column agreeing
  // with the share it has otherwise would agree on all of them by chance below the level
  // (shared out over the pairs of columns tried): a few such pairs of a fine column, many of a
  // coarse one.
  const auto fixed_by_two = [&](std::span<const std::size_t> before, std::size_t j, double share) {
    const double tried = 0.5 * static_cast<double>(before.size()) * static_cast<double>(before.size() - 1);
    const double telling = std::log(kChanceRepeatLevel / tried);
    for (std::size_t x = 0; x < before.size(); ++x) {
      for (std::size_t y = x + 1; y < before.size(); ++y) {
        double agreeing = 0.0;
        if (fixed_where_both_agree(dense[before[x]], dense[before[y]], distinct[before[y]], dense[j], agreeing) &&
            agreeing >= 1.0 && agreeing * std::log(share) <= telling) {
          return true;
        }
      }
    }
    return false;
  };
  // The columns in turn, by their number of values. Each further column agrees, among the
  // pairs that agree on those before it, with the largest share it has among the pairs that
  // agree on any one of them (its own share when none has enough pairs): a column that follows
  // from another (a region beside the account's total, a discount beside the price it was taken
  // off) adds only what it adds to that one, an independent one its own share.
  const auto estimate = [&](bool fewest_values_first) {
    std::vector<std::size_t> by_values(column_codes.size());
    std::iota(by_values.begin(), by_values.end(), std::size_t{0});
    std::stable_sort(by_values.begin(), by_values.end(), [&](std::size_t a, std::size_t b) {
      return fewest_values_first ? distinct[a] < distinct[b] : distinct[a] > distinct[b];
    });
    double log_expected = std::log(all_pairs);
    for (std::size_t k = 0; k < by_values.size(); ++k) {
      const std::size_t j = by_values[k];
      double share = pairs[j] / all_pairs;
      for (std::size_t before = 0; before < k; ++before) {
        const std::size_t i = by_values[before];
        if (pairs[i] < kFewestConditioningPairs) continue;
        share = std::max(share, pairs_agreeing_on_both(dense[i], distinct[i], dense[j], distinct[j]) / pairs[i]);
      }
      if (!(share > 0.0)) return 0.0;
      if (share < 1.0 && k >= 2 && fixed_by_two(std::span<const std::size_t>(by_values.data(), k), j, share)) {
        continue;
      }
      log_expected += std::log(share);
      // Every further share is at most 1: once at the chance level, the estimate stays there.
      if (log_expected <= std::log(kChanceRepeatLevel)) break;
    }
    return std::exp(log_expected);
  };
  // Either order may read a dependence the other cannot: the fine columns first see what
  // follows from them (a column scaled from another), the coarse ones first read the shares
  // of a fine column from their many agreeing pairs, where the fine column's own pairs are too
  // few to read the others' from. The larger estimate is taken.
  return std::max(estimate(false), estimate(true));
}

bool repeats_expected_by_codes(std::span<const std::vector<std::int64_t>> column_codes, std::int64_t rows) {
  std::vector<std::vector<std::int64_t>> counts;
  for (const std::vector<std::int64_t>& codes : column_codes) {
    std::unordered_map<std::int64_t, std::int64_t> tally;
    for (std::int64_t code : codes) ++tally[code];
    std::vector<std::int64_t> column;
    column.reserve(tally.size());
    for (const auto& [code, count] : tally) column.push_back(count);
    counts.push_back(std::move(column));
  }
  return repeats_expected(counts, rows) || expected_repeats_of_distinct_rows(column_codes) > kChanceRepeatLevel;
}

}  // namespace pellar::engine::implementations::test_recommenders
