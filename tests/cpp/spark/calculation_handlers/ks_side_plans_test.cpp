#include "spark/calculation_handlers/ks_side_plans.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <tuple>
#include <vector>

namespace pellar::spark::calculation_handlers {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One dataset's rows: each row's score value (NaN: missing) and the sides it lies in.
struct Rows {
  std::vector<double> values;
  std::vector<std::vector<bool>> in_side;  // per side, per row
};

// What a node_values_plan job brings back over both datasets: per dataset, side and
// (missing, value) key the side's rows, in an order other than the values' (the job's order is
// the shuffle's), a side's key absent where it holds no row of it.
NodeValueRows tagged(const Rows& first, const Rows& second) {
  std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t, double>, std::int64_t> keys;
  const Rows* both[] = {&first, &second};
  for (std::int64_t k = 0; k < 2; ++k) {
    const Rows& rows = *both[k];
    for (std::size_t r = 0; r < rows.values.size(); ++r) {
      const bool missing = std::isnan(rows.values[r]);
      for (std::size_t s = 0; s < rows.in_side.size(); ++s) {
        if (rows.in_side[s][r])
          ++keys[{k, static_cast<std::int64_t>(s), missing ? 1 : 0, missing ? 0.0 : rows.values[r]}];
      }
    }
  }
  NodeValueRows out;
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
    out.dataset.push_back(std::get<0>(it->first));
    out.side.push_back(std::get<1>(it->first));
    out.missing.push_back(std::get<2>(it->first));
    out.values.push_back(std::get<3>(it->first));
    out.rows.push_back(it->second);
  }
  return out;
}

// Each side's samples of present values, and its extremes by brute force over every value of
// either sample (what the window over the side's values finds).
struct Expected {
  std::int64_t rows1 = 0, rows2 = 0, n1 = 0, n2 = 0;
  std::optional<KsExtremes> extremes;
};

Expected brute_force(const Rows& first, const Rows& second, std::size_t side) {
  std::vector<double> a, b;
  Expected out;
  for (std::size_t r = 0; r < first.values.size(); ++r) {
    if (!first.in_side[side][r]) continue;
    ++out.rows1;
    if (!std::isnan(first.values[r])) a.push_back(first.values[r]);
  }
  for (std::size_t r = 0; r < second.values.size(); ++r) {
    if (!second.in_side[side][r]) continue;
    ++out.rows2;
    if (!std::isnan(second.values[r])) b.push_back(second.values[r]);
  }
  out.n1 = static_cast<std::int64_t>(a.size());
  out.n2 = static_cast<std::int64_t>(b.size());
  if (a.empty() || b.empty()) return out;
  std::vector<double> all = a;
  all.insert(all.end(), b.begin(), b.end());
  KsExtremes e{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), -2.0, 2.0};
  for (const double v : all) {
    const std::int64_t c1 = std::count_if(a.begin(), a.end(), [&](double x) { return x <= v; });
    const std::int64_t c2 = std::count_if(b.begin(), b.end(), [&](double x) { return x <= v; });
    const std::int64_t k = c1 * out.n2 - c2 * out.n1;
    const double d =
        static_cast<double>(c1) / static_cast<double>(out.n1) - static_cast<double>(c2) / static_cast<double>(out.n2);
    e = {std::max(e.largest_k, k), std::min(e.smallest_k, k), std::max(e.largest_d, d), std::min(e.smallest_d, d)};
  }
  out.extremes = e;
  return out;
}

Rows rows_of(std::vector<double> values, std::vector<std::vector<bool>> sides) {
  return {std::move(values), std::move(sides)};
}

TEST(SideKs, EachSideHasTheExtremesOfItsOwnSamplesTiesAndMissingCellsIncluded) {
  // Side 0: every row; side 1: ties across the datasets and a missing cell; side 2: no present
  // value in the comparison; side 3: no row in the base.
  const Rows base = rows_of({1.0, 2.0, 2.0, kNaN, 3.5, -1.0, 2.0}, {{true, true, true, true, true, true, true},
                                                                    {false, true, true, true, false, true, false},
                                                                    {true, false, false, false, true, false, false},
                                                                    {false, false, false, false, false, false, false}});
  const Rows comparison = rows_of({2.0, 2.0, 0.5, kNaN, 4.0}, {{true, true, true, true, true},
                                                               {true, false, true, true, false},
                                                               {false, false, false, true, false},
                                                               {true, true, false, false, true}});
  const std::vector<SideValueCounts> counted = node_value_counts_from(tagged(base, comparison), 2, 4);
  ASSERT_EQ(counted.size(), 2U);
  const std::vector<SideKs> sides = side_ks(counted[0], counted[1], 4);
  ASSERT_EQ(sides.size(), 4U);
  for (std::size_t s = 0; s < sides.size(); ++s) {
    const Expected expected = brute_force(base, comparison, s);
    EXPECT_EQ(sides[s].base_rows, expected.rows1) << s;
    EXPECT_EQ(sides[s].comparison_rows, expected.rows2) << s;
    EXPECT_EQ(sides[s].base_present, expected.n1) << s;
    EXPECT_EQ(sides[s].comparison_present, expected.n2) << s;
    ASSERT_EQ(sides[s].extremes.has_value(), expected.extremes.has_value()) << s;
    if (!expected.extremes) continue;
    EXPECT_EQ(sides[s].extremes->largest_k, expected.extremes->largest_k) << s;
    EXPECT_EQ(sides[s].extremes->smallest_k, expected.extremes->smallest_k) << s;
    EXPECT_EQ(sides[s].extremes->largest_d, expected.extremes->largest_d) << s;
    EXPECT_EQ(sides[s].extremes->smallest_d, expected.extremes->smallest_d) << s;
  }
  // The statistic over every row: the largest |F1 - F2|, at 3.5 (6/6 - 3/4).
  EXPECT_NEAR(ks_statistic_from_extremes(6, 4, *sides[0].extremes), 0.25, 1e-12);
}

}  // namespace
}  // namespace pellar::spark::calculation_handlers
