#include "core/algorithms/ks_sweep.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

#include "core/algorithms/side_scores.hpp"
#include "core/measures/ks_exact.hpp"

namespace pellar::core::algorithms {

std::optional<double> ks_side_pvalue(const KsScoring& scoring, std::span<const std::int64_t> a, std::int64_t n1,
                                     std::span<const std::int64_t> b, std::int64_t n2, bool missing) {
  if (n2 < 2 || n1 == 0) return std::nullopt;
  if (missing) return std::nan("");
  // Both differences of the empirical distribution functions at every pooled value: in
  // integers (c1 * n2 - c2 * n1) for the exact p-value, in doubles (c1 / n1 - c2 / n2) as
  // the asymptotic statistic is computed.
  std::int64_t ca = 0;
  std::int64_t cb = 0;
  std::int64_t largest = 0;
  std::int64_t smallest = 0;
  double largest_d = 0.0;
  double smallest_d = 0.0;
  const auto n1d = static_cast<double>(n1);
  const auto n2d = static_cast<double>(n2);
  for (std::size_t r = 0; r < a.size(); ++r) {
    if (a[r] == 0 && b[r] == 0) continue;
    ca += a[r];
    cb += b[r];
    const std::int64_t k = ca * n2 - cb * n1;
    largest = std::max(largest, k);
    smallest = std::min(smallest, k);
    const double difference = static_cast<double>(ca) / n1d - static_cast<double>(cb) / n2d;
    largest_d = std::max(largest_d, difference);
    smallest_d = std::min(smallest_d, difference);
  }
  if (std::max(n1, n2) <= measures::kKsExactMaxSize) {
    const std::int64_t h = measures::ks_lattice_distance(largest, smallest, n1, n2);
    if (std::optional<double> p = measures::ks_exact_pvalue(n1, n2, h)) return std::clamp(*p, 0.0, 1.0);
    const double lcm = static_cast<double>(n1 / std::gcd(n1, n2) * n2);
    return scoring.asymptotic(static_cast<double>(h) * 1.0 / lcm, n1, n2, true);
  }
  return scoring.asymptotic(std::max(std::clamp(-smallest_d, 0.0, 1.0), largest_d), n1, n2, false);
}

namespace {

// The ranks of the score values of two row sequences among their pooled distinct values
// (-1 for a missing value).
std::size_t rank_values(const KsScoring& scoring, std::span<const std::int64_t> x_rows,
                        std::span<const std::int64_t> x_more, std::span<const std::int64_t> y_rows,
                        std::span<const std::int64_t> y_more, std::vector<std::int32_t>& x_rank,
                        std::vector<std::int32_t>& y_rank) {
  const std::size_t nx = x_rows.size() + x_more.size();
  const std::size_t ny = y_rows.size() + y_more.size();
  x_rank.assign(nx, -1);
  y_rank.assign(ny, -1);
  std::vector<std::pair<double, std::size_t>> pooled;
  pooled.reserve(nx + ny);
  auto collect = [&](std::span<const std::int64_t> rows, std::span<const double> scores, std::size_t offset) {
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const double value = scores[static_cast<std::size_t>(rows[k])];
      if (!std::isnan(value)) pooled.emplace_back(value, offset + k);
    }
  };
  collect(x_rows, scoring.x_scores, 0);
  collect(x_more, scoring.x_scores, x_rows.size());
  collect(y_rows, scoring.y_scores, nx);
  collect(y_more, scoring.y_scores, nx + y_rows.size());
  std::sort(pooled.begin(), pooled.end());
  std::int32_t rank = -1;
  for (std::size_t i = 0; i < pooled.size(); ++i) {
    if (i == 0 || pooled[i].first != pooled[i - 1].first) ++rank;
    const std::size_t at = pooled[i].second;
    if (at < nx) {
      x_rank[at] = rank;
    } else {
      y_rank[at - nx] = rank;
    }
  }
  return static_cast<std::size_t>(rank + 1);
}

// Counts per rank of one side of a candidate, with its rows and missing values.
struct RankCounts {
  std::vector<std::int64_t> counts;
  std::int64_t rows = 0;
  std::int64_t missing = 0;

  explicit RankCounts(std::size_t ranks) : counts(ranks, 0) {}
  void add(std::int32_t rank) {
    ++rows;
    if (rank < 0) {
      ++missing;
    } else {
      ++counts[static_cast<std::size_t>(rank)];
    }
  }
  void remove(std::int32_t rank) {
    --rows;
    if (rank < 0) {
      --missing;
    } else {
      --counts[static_cast<std::size_t>(rank)];
    }
  }
  void rest_of(const RankCounts& total, const RankCounts& part) {
    for (std::size_t r = 0; r < counts.size(); ++r) counts[r] = total.counts[r] - part.counts[r];
    rows = total.rows - part.rows;
    missing = total.missing - part.missing;
  }
};

std::optional<double> side_score(const KsScoring& scoring, const RankCounts& comparison, const RankCounts& base) {
  return ks_side_pvalue(scoring, comparison.counts, comparison.rows, base.counts, base.rows,
                        comparison.missing + base.missing > 0);
}

// Continuous candidates: the left side grows along the sorted rows; the right side is the
// other rows with a present split value.
class KsContinuousSweep : public ContinuousSweep {
 public:
  KsContinuousSweep(const KsScoring& scoring, const SortedSide& x, const SortedSide& y) : scoring_(scoring) {
    ranks_ = rank_values(scoring, x.rows, {}, y.rows, {}, x_rank_, y_rank_);
    x_left_ = y_left_ = x_right_ = y_right_ = x_total_ = y_total_ = RankCounts(ranks_);
    for (std::int32_t rank : x_rank_) x_total_.add(rank);
    for (std::int32_t rank : y_rank_) y_total_.add(rank);
  }

  std::optional<double> score(double, std::size_t x_left, std::size_t y_left) override {
    for (; x_done_ < x_left; ++x_done_) x_left_.add(x_rank_[x_done_]);
    for (; y_done_ < y_left; ++y_done_) y_left_.add(y_rank_[y_done_]);
    const std::int64_t num_lhs = x_left_.rows;
    const std::int64_t num_rhs = x_total_.rows - x_left_.rows;
    if (num_lhs < 2 || num_rhs < 2) return std::nullopt;
    x_right_.rest_of(x_total_, x_left_);
    y_right_.rest_of(y_total_, y_left_);
    return combine_sides(side_score(scoring_, y_left_, x_left_), side_score(scoring_, y_right_, x_right_), num_lhs,
                         num_rhs, scoring_.min_samples, scoring_.maximize);
  }

 private:
  const KsScoring& scoring_;
  std::size_t ranks_ = 0;
  std::vector<std::int32_t> x_rank_, y_rank_;
  RankCounts x_left_{0}, y_left_{0}, x_right_{0}, y_right_{0}, x_total_{0}, y_total_{0};
  std::size_t x_done_ = 0;
  std::size_t y_done_ = 0;
};

// Categorical candidates: one category against every other row, missing split values included.
class KsCategoricalSweep : public CategoricalSweep {
 public:
  KsCategoricalSweep(const KsScoring& scoring, const GroupedSide& x, const GroupedSide& y)
      : scoring_(scoring), x_(x), y_(y) {
    ranks_ = rank_values(scoring, x.rows, x.missing, y.rows, y.missing, x_rank_, y_rank_);
    x_left_ = y_left_ = x_right_ = y_right_ = x_total_ = y_total_ = RankCounts(ranks_);
    for (std::int32_t rank : x_rank_) x_total_.add(rank);
    for (std::int32_t rank : y_rank_) y_total_.add(rank);
  }

  std::optional<double> score(std::size_t x_group, std::optional<std::size_t> y_group) override {
    const std::size_t x_begin = x_.offsets[x_group];
    const std::size_t x_end = x_.offsets[x_group + 1];
    const auto num_lhs = static_cast<std::int64_t>(x_end - x_begin);
    const std::int64_t num_rhs = x_total_.rows - num_lhs;
    if (num_lhs < 2 || num_rhs < 2) return std::nullopt;
    std::size_t y_begin = 0;
    std::size_t y_end = 0;
    if (y_group) {
      y_begin = y_.offsets[*y_group];
      y_end = y_.offsets[*y_group + 1];
    }
    for (std::size_t k = x_begin; k < x_end; ++k) x_left_.add(x_rank_[k]);
    for (std::size_t k = y_begin; k < y_end; ++k) y_left_.add(y_rank_[k]);
    x_right_.rest_of(x_total_, x_left_);
    y_right_.rest_of(y_total_, y_left_);
    std::optional<double> left = side_score(scoring_, y_left_, x_left_);
    std::optional<double> right = side_score(scoring_, y_right_, x_right_);
    for (std::size_t k = x_begin; k < x_end; ++k) x_left_.remove(x_rank_[k]);
    for (std::size_t k = y_begin; k < y_end; ++k) y_left_.remove(y_rank_[k]);
    return combine_sides(left, right, num_lhs, num_rhs, scoring_.min_samples, scoring_.maximize);
  }

 private:
  const KsScoring& scoring_;
  const GroupedSide& x_;
  const GroupedSide& y_;
  std::size_t ranks_ = 0;
  std::vector<std::int32_t> x_rank_, y_rank_;
  RankCounts x_left_{0}, y_left_{0}, x_right_{0}, y_right_{0}, x_total_{0}, y_total_{0};
};

}  // namespace

std::unique_ptr<ContinuousSweep> ks_continuous_sweep(const KsScoring& scoring, const SortedSide& x,
                                                     const SortedSide& y) {
  return std::make_unique<KsContinuousSweep>(scoring, x, y);
}

std::unique_ptr<CategoricalSweep> ks_categorical_sweep(const KsScoring& scoring, const GroupedSide& x,
                                                       const GroupedSide& y) {
  return std::make_unique<KsCategoricalSweep>(scoring, x, y);
}

}  // namespace pellar::core::algorithms
