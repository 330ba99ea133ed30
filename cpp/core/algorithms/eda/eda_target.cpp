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

namespace {

// A pair whose sorted rank lists would hold more than the table's rows over this reads its
// segments through bitsets instead (a bitset of every row costs an eighth of a byte a row,
// a list eight bytes a member).
constexpr std::int64_t kListsPerBitset = 32;

// The two-sample KS answer of a part of `k` values against a whole of `n` whose statistic
// the walk `ks` found; `decided_at` as in `ks_of_part`.
KsAnswer answer_of(const WholeKs& ks, std::int64_t n, std::int64_t k, std::optional<double> decided_at) {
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

// ks_2samp of the target at `inner` (the part) against its values at `outer` (a segment
// holding it), or at the rows of `outer` outside `inner` when `outside`. The whole's counts
// are read only at the part's own ranks: off the table's counts when `outer` is every row,
// else off the sorted ranks of `outer`; with `rows_by_rank` (every row, by ascending target
// rank), pairs of large segments walk that order through bitsets of the two segments
// instead. A pair thus holds lists as long as its segments, or two bitsets, and never a
// count for every distinct target value of the table.
KsAnswer pair_answer(const EdaShared& shared, const RowMask& outer, const RowMask& inner, bool outside,
                     std::optional<double> decided_at, std::span<const std::int64_t> rows_by_rank) {
  const std::int64_t k = inner.count();
  const std::int64_t n = outside ? outer.count() - k : outer.count();
  const auto table_rows = static_cast<std::int64_t>(shared.y_rank.size());
  const bool every_row = outer.count() == table_rows;
  WholeKsWalk walk({}, n, k);
  if (n == 0 || k == 0) return answer_of(walk.result(), n, k, decided_at);
  if (!rows_by_rank.empty() && (every_row ? k : outer.count() + k) > table_rows / kListsPerBitset) {
    const PackedRows in_inner = inner.bits();
    const PackedRows in_outer = every_row ? PackedRows() : outer.bits();
    std::int64_t whole_below = 0;
    std::size_t at = 0;
    while (at < rows_by_rank.size()) {
      const std::int64_t rank = shared.y_rank[static_cast<std::size_t>(rows_by_rank[at])];
      std::int64_t in_whole = 0;
      std::int64_t in_part = 0;
      for (; at < rows_by_rank.size() && shared.y_rank[static_cast<std::size_t>(rows_by_rank[at])] == rank; ++at) {
        const std::int64_t row = rows_by_rank[at];
        if (!every_row && !in_outer.test(row)) continue;
        const bool part = in_inner.test(row);
        in_part += part ? 1 : 0;
        in_whole += outside && part ? 0 : 1;
      }
      if (in_part > 0) walk.add_counted(rank > 0, whole_below, whole_below + in_whole, in_part);
      whole_below += in_whole;
    }
    return answer_of(walk.result(), n, k, decided_at);
  }
  const std::vector<std::int64_t> part = sorted_ranks(shared, inner);
  std::vector<std::int64_t> container;
  if (!every_row) container = sorted_ranks(shared, outer);
  std::size_t under = 0;  // the container's ranks below the part's current one
  std::size_t i = 0;
  while (i < part.size()) {
    const std::int64_t rank = part[i];
    const std::size_t start = i;
    while (i < part.size() && part[i] == rank) ++i;
    std::int64_t below = 0;
    std::int64_t at_or_below = 0;
    if (every_row) {
      below = rank > 0 ? shared.at_or_below[static_cast<std::size_t>(rank - 1)] : 0;
      at_or_below = shared.at_or_below[static_cast<std::size_t>(rank)];
    } else {
      while (under < container.size() && container[under] < rank) ++under;
      std::size_t upto = under;
      while (upto < container.size() && container[upto] == rank) ++upto;
      below = static_cast<std::int64_t>(under);
      at_or_below = static_cast<std::int64_t>(upto);
      under = upto;
    }
    if (outside) {
      below -= static_cast<std::int64_t>(start);
      at_or_below -= static_cast<std::int64_t>(i);
    }
    walk.add_counted(rank > 0, below, at_or_below, static_cast<std::int64_t>(i - start));
  }
  return answer_of(walk.result(), n, k, decided_at);
}

}  // namespace

KsAnswer ks_of_part(std::span<const std::int64_t> at_or_below, std::int64_t n, std::span<const std::int64_t> ranks,
                    std::optional<double> decided_at) {
  return answer_of(ks_statistic_against_whole(at_or_below, n, ranks), n, static_cast<std::int64_t>(ranks.size()),
                   decided_at);
}

KsAnswer ks_pair(const EdaShared& shared, const RowMask& outer, const RowMask& inner, std::optional<double> decided_at,
                 std::span<const std::int64_t> rows_by_rank) {
  return pair_answer(shared, outer, inner, false, decided_at, rows_by_rank);
}

KsAnswer ks_pair_outside(const EdaShared& shared, const RowMask& outer, const RowMask& inner,
                         std::optional<double> decided_at, std::span<const std::int64_t> rows_by_rank) {
  if (outer.count() - inner.count() <= 0) return KsAnswer{0.0, 1.0, false};
  return pair_answer(shared, outer, inner, true, decided_at, rows_by_rank);
}

std::vector<std::int64_t> rows_by_rank(const EdaShared& shared) {
  // A counting sort: the rows of rank r take the places from at_or_below[r - 1] on.
  std::vector<std::int64_t> next(shared.at_or_below.size(), 0);
  for (std::size_t r = 1; r < next.size(); ++r) next[r] = shared.at_or_below[r - 1];
  std::vector<std::int64_t> out(shared.y_rank.size());
  for (std::size_t row = 0; row < shared.y_rank.size(); ++row) {
    out[static_cast<std::size_t>(next[static_cast<std::size_t>(shared.y_rank[row])]++)] =
        static_cast<std::int64_t>(row);
  }
  return out;
}

double side_distance(const EdaShared& shared, const RowMask& side, std::int64_t whole_rows) {
  if (shared.fast == EdaFastMetric::kKs)
    return ks_statistic_against_whole(shared.at_or_below, whole_rows, sorted_ranks(shared, side)).statistic;
  return hellinger_of_rows(shared, side, whole_rows);
}

}  // namespace pellar::core::algorithms::eda
