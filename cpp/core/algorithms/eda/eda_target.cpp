#include "core/algorithms/eda/eda_target.hpp"

#include <algorithm>
#include <cmath>

#include "core/algorithms/ks_sweep.hpp"
#include "core/algorithms/segment_significance.hpp"
#include "core/measures/hellinger.hpp"
#include "core/measures/ks_bounds.hpp"
#include "core/measures/ks_distribution.hpp"
#include "core/measures/ks_exact.hpp"

namespace pellar::core::algorithms::eda {

bool set_ks_target(EdaShared& shared, std::span<const double> y) {
  std::vector<double> sorted(y.begin(), y.end());
  if (std::any_of(sorted.begin(), sorted.end(), [](double v) { return std::isnan(v); })) return false;
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> distinct;
  shared.at_or_below.clear();
  for (const double v : sorted) {
    if (distinct.empty() || distinct.back() != v) {
      distinct.push_back(v);
      shared.at_or_below.push_back(0);
    }
    ++shared.at_or_below.back();
  }
  for (std::size_t r = 1; r < shared.at_or_below.size(); ++r) shared.at_or_below[r] += shared.at_or_below[r - 1];
  shared.y_rank.clear();
  shared.y_rank.reserve(y.size());
  for (const double v : y)
    shared.y_rank.push_back(std::lower_bound(distinct.begin(), distinct.end(), v) - distinct.begin());
  shared.whole_cdf = eda_whole_cdf(shared.at_or_below, static_cast<std::int64_t>(y.size()));
  shared.fast = EdaFastMetric::kKs;
  return true;
}

void set_hellinger_target(EdaShared& shared, std::vector<std::int64_t> codes, std::int64_t categories) {
  shared.y_code = std::move(codes);
  shared.y_counts = measures::category_counts(shared.y_code, categories);
  shared.fast = EdaFastMetric::kHellinger;
}

EdaTarget sweep_target(const EdaShared& shared, std::int64_t rows) {
  EdaTarget target;
  target.rows = rows;
  if (shared.fast == EdaFastMetric::kKs) {
    target.distance = EdaTarget::Distance::kKs;
    target.rank = shared.y_rank;
    target.at_or_below = shared.at_or_below;
    target.whole_cdf = shared.whole_cdf;
  } else {
    target.distance = EdaTarget::Distance::kHellinger;
    target.code = shared.y_code;
    target.counts = shared.y_counts;
  }
  return target;
}

std::vector<std::int64_t> sorted_ranks(const EdaShared& shared, const RowMask& rows) {
  std::vector<std::int64_t> ranks;
  ranks.reserve(static_cast<std::size_t>(rows.count()));
  for (const std::int64_t row : rows.positions()) ranks.push_back(shared.y_rank[static_cast<std::size_t>(row)]);
  std::sort(ranks.begin(), ranks.end());
  return ranks;
}

double hellinger_of_rows(const EdaShared& shared, const RowMask& rows, std::int64_t whole_rows) {
  std::vector<std::int64_t> counts(shared.y_counts.size(), 0);
  for (const std::int64_t row : rows.positions())
    ++counts[static_cast<std::size_t>(shared.y_code[static_cast<std::size_t>(row)])];
  return measures::hellinger_from_counts(shared.y_counts, whole_rows, counts, rows.count());
}

double category_homogeneity_pvalue(const EdaShared& shared, const RowMask& rows) {
  std::vector<std::int64_t> inside(shared.y_counts.size(), 0);
  for (const std::int64_t row : rows.positions())
    ++inside[static_cast<std::size_t>(shared.y_code[static_cast<std::size_t>(row)])];
  std::vector<std::int64_t> outside(shared.y_counts.size(), 0);
  for (std::size_t c = 0; c < outside.size(); ++c) outside[c] = shared.y_counts[c] - inside[c];
  return chi_square_homogeneity_pvalue(outside, inside);
}

std::pair<double, double> category_pair_outside(const EdaShared& shared, const RowMask& outer, const RowMask& inner) {
  std::vector<std::int64_t> inside(shared.y_counts.size(), 0);
  for (const std::int64_t row : inner.positions())
    ++inside[static_cast<std::size_t>(shared.y_code[static_cast<std::size_t>(row)])];
  std::vector<std::int64_t> outside(shared.y_counts.size(), 0);
  for (const std::int64_t row : outer.positions())
    ++outside[static_cast<std::size_t>(shared.y_code[static_cast<std::size_t>(row)])];
  for (std::size_t c = 0; c < outside.size(); ++c) outside[c] -= inside[c];
  return {measures::hellinger_from_counts(outside, outer.count() - inner.count(), inside, inner.count()),
          chi_square_homogeneity_pvalue(outside, inside)};
}

KsAnswer ks_of_part(std::span<const std::int64_t> at_or_below, std::int64_t n, std::span<const std::int64_t> ranks,
                    std::optional<double> decided_at) {
  const auto k = static_cast<std::int64_t>(ranks.size());
  const WholeKs ks = ks_statistic_against_whole(at_or_below, n, ranks);
  KsAnswer out{ks.statistic, 0.0, false};
  if (std::max(n, k) <= measures::kKsExactMaxSize) {
    const std::int64_t h = measures::ks_lattice_distance(ks.largest, ks.smallest, n, k);
    if (decided_at && n != k) {
      // The recursion costs a cell per lattice point of its band, most far in the tail,
      // where the upper bound already puts the p-value at or below the level.
      const double ceiling = measures::ks_exact_pvalue_ceiling(n, k, h);
      if (ceiling <= *decided_at) {
        out.pvalue = ceiling;
        return out;
      }
      const double floor = measures::ks_exact_pvalue_floor(n, k, h);
      if (floor > *decided_at) {
        out.pvalue = floor;
        return out;
      }
    }
    const std::optional<double> p = measures::ks_exact_pvalue(n, k, h);
    if (p) {
      out.pvalue = *p;
      return out;
    }
    out.exact_failed = true;
  }
  out.pvalue = measures::ks_asymptotic_pvalue(ks.statistic, n, k);
  return out;
}

KsAnswer ks_pair(const EdaShared& shared, const RowMask& outer, const RowMask& inner,
                 std::optional<double> decided_at) {
  std::vector<std::int64_t> at_or_below(shared.at_or_below.size(), 0);
  for (const std::int64_t row : outer.positions())
    ++at_or_below[static_cast<std::size_t>(shared.y_rank[static_cast<std::size_t>(row)])];
  for (std::size_t r = 1; r < at_or_below.size(); ++r) at_or_below[r] += at_or_below[r - 1];
  return ks_of_part(at_or_below, outer.count(), sorted_ranks(shared, inner), decided_at);
}

KsAnswer ks_pair_outside(const EdaShared& shared, const RowMask& outer, const RowMask& inner,
                         std::optional<double> decided_at) {
  const std::int64_t rest = outer.count() - inner.count();
  if (rest <= 0) return KsAnswer{0.0, 1.0, false};
  std::vector<std::int64_t> at_or_below(shared.at_or_below.size(), 0);
  for (const std::int64_t row : outer.positions())
    ++at_or_below[static_cast<std::size_t>(shared.y_rank[static_cast<std::size_t>(row)])];
  for (const std::int64_t row : inner.positions())
    --at_or_below[static_cast<std::size_t>(shared.y_rank[static_cast<std::size_t>(row)])];
  for (std::size_t r = 1; r < at_or_below.size(); ++r) at_or_below[r] += at_or_below[r - 1];
  return ks_of_part(at_or_below, rest, sorted_ranks(shared, inner), decided_at);
}

double side_distance(const EdaShared& shared, const RowMask& side, std::int64_t whole_rows) {
  if (shared.fast == EdaFastMetric::kKs)
    return ks_statistic_against_whole(shared.at_or_below, whole_rows, sorted_ranks(shared, side)).statistic;
  return hellinger_of_rows(shared, side, whole_rows);
}

}  // namespace pellar::core::algorithms::eda
