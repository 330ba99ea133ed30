/*
 * Counts each side's rows per distinct score value in one Spark plan and turns the collected
 * counts into the two-sample test's extremes on the driver. node_values_plan builds the aggregate,
 * node_value_counts_from sorts its rows into one table per dataset, and side_ks takes two such
 * tables and walks each side's values in ascending order. Within a table, missing, values and each
 * side's counts share one index, the place of a (missing, value) key.
 */
#include "spark/calculation_handlers/ks_side_plans.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <string>
#include <utility>

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::Expr;
using plans::lit_int;

Expr node_values_plan(std::span<const SideFrame> frames) {
  const auto keys = [](const SideFrame& frame) {
    auto found = frame.types.find(frame.score);
    const std::string type = found == frame.types.end() ? std::string() : found->second;
    // Present when neither null nor NaN, as the test reads a sample; a double, as it compares them.
    const Expr value = binned_score(plans::present_column(frame.score, type), type);
    // Rows without a present value all get 0.0, so they fall into one group; the missing flag
    // keeps that group apart from real zeros.
    return std::vector<Expr>{plans::when(value.is_null(), lit_int(1)).otherwise(lit_int(0)).alias("missing"),
                             call("coalesce", {value, plans::lit_double(0.0)}).alias("value")};
  };
  return tagged_side_aggregates(frames, keys, [](Expr rows) {
    return rows.group_by({plans::field("k"), plans::field("s"), plans::field("missing"), plans::field("value")})
        .count();
  });
}

std::vector<SideValueCounts> node_value_counts_from(const NodeValueRows& rows, std::size_t datasets,
                                                    std::size_t sides) {
  std::vector<SideValueCounts> out(datasets);
  // Per dataset, each (missing, value) key's place among its keys.
  std::vector<std::map<std::pair<std::int64_t, double>, std::size_t>> keys(datasets);
  for (SideValueCounts& counted : out) counted.counts.resize(sides);
  const std::size_t count =
      std::min({rows.dataset.size(), rows.side.size(), rows.missing.size(), rows.values.size(), rows.rows.size()});
  for (std::size_t r = 0; r < count; ++r) {
    const std::int64_t k = rows.dataset[r];
    const std::int64_t s = rows.side[r];
    if (k < 0 || s < 0 || static_cast<std::size_t>(k) >= datasets || static_cast<std::size_t>(s) >= sides) continue;
    SideValueCounts& counted = out[static_cast<std::size_t>(k)];
    // The next free place is offered for the key and taken only when the key is new; a known key
    // returns the place it already has.
    auto [at, added] =
        keys[static_cast<std::size_t>(k)].try_emplace({rows.missing[r], rows.values[r]}, counted.values.size());
    if (added) {
      counted.missing.push_back(rows.missing[r]);
      counted.values.push_back(rows.values[r]);
      // All sides get the slot, not just this row's, so that counts[s][r] and values[r] name the
      // same key for every s.
      for (std::vector<std::int64_t>& side : counted.counts) side.push_back(0);
    }
    counted.counts[static_cast<std::size_t>(s)][at->second] += rows.rows[r];
  }
  return out;
}

namespace {

// One dataset's present values of a side in ascending order with their rows, and its totals.
struct SideSample {
  std::vector<std::pair<double, std::int64_t>> values;
  std::int64_t rows = 0;
  std::int64_t present = 0;
};

SideSample sample_of(const SideValueCounts& counted, std::size_t side) {
  SideSample out;
  if (side >= counted.counts.size()) return out;
  const std::vector<std::int64_t>& counts = counted.counts[side];
  for (std::size_t r = 0; r < counts.size() && r < counted.values.size() && r < counted.missing.size(); ++r) {
    // A key held only by other sides stands here with 0 rows and is no value of this side.
    if (counts[r] == 0) continue;
    out.rows += counts[r];
    // Rows without a value count towards rows but not towards present, which is the sample size of
    // the test.
    if (counted.missing[r] != 0) continue;
    out.present += counts[r];
    out.values.emplace_back(counted.values[r], counts[r]);
  }
  std::sort(out.values.begin(), out.values.end());
  return out;
}

// The extremes over every distinct value of both samples of the differences of their running
// counts, ties counted up to the value: k = c1 n2 - c2 n1 and d = c1 / n1 - c2 / n2.
KsExtremes extremes_of(const SideSample& first, const SideSample& second) {
  // Both must be above 0, as d divides by them; side_ks checks this before the call.
  const std::int64_t n1 = first.present;
  const std::int64_t n2 = second.present;
  KsExtremes out;
  bool seen = false;
  std::int64_t c1 = 0;
  std::int64_t c2 = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < first.values.size() || j < second.values.size()) {
    // Takes the smaller head of the two lists; the loops below then consume that value from both,
    // so ties enter c1 and c2 before k is read. Samples {1, 1, 3, 3} and {1, 2, 2, 2, 2} give k =
    // 6, -10 and 0 at the values 1, 2 and 3, so the extremes are 6 and -10.
    const bool take_first =
        j == second.values.size() || (i < first.values.size() && first.values[i].first <= second.values[j].first);
    const double value = take_first ? first.values[i].first : second.values[j].first;
    while (i < first.values.size() && first.values[i].first == value) c1 += first.values[i++].second;
    while (j < second.values.size() && second.values[j].first == value) c2 += second.values[j++].second;
    const std::int64_t k = c1 * n2 - c2 * n1;
    const double d =
        static_cast<double>(c1) / static_cast<double>(n1) - static_cast<double>(c2) / static_cast<double>(n2);
    if (!seen) {
      out = {k, k, d, d};
      seen = true;
      continue;
    }
    out.largest_k = std::max(out.largest_k, k);
    out.smallest_k = std::min(out.smallest_k, k);
    out.largest_d = std::max(out.largest_d, d);
    out.smallest_d = std::min(out.smallest_d, d);
  }
  return out;
}

}  // namespace

std::vector<SideKs> side_ks(const SideValueCounts& base, const SideValueCounts& comparison, std::size_t sides) {
  std::vector<SideKs> out(sides);
  for (std::size_t s = 0; s < sides; ++s) {
    const SideSample first = sample_of(base, s);
    const SideSample second = sample_of(comparison, s);
    SideKs& side = out[s];
    side.base_rows = first.rows;
    side.comparison_rows = second.rows;
    side.base_present = first.present;
    side.comparison_present = second.present;
    if (first.present > 0 && second.present > 0) side.extremes = extremes_of(first, second);
  }
  return out;
}

}  // namespace pellar::spark::calculation_handlers
