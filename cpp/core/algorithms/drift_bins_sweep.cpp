/*
 * Scores candidate splits of a node by the drift of the score feature between base and comparison
 * rows on each side. A sweep turns a candidate into two `SideBins` and hands them to
 * `DriftBinsSweeper::sides`, which measures the sides to be scored and combines them. The
 * continuous sweeps carry running counts from call to call, so their left row counts must not
 * decrease between candidates; the categorical sweep counts afresh and takes candidates in any
 * order. Sweeps hold a reference to the sweeper, and the sweeper one to its binning, so both must
 * outlive them.
 */
#include "core/algorithms/drift_bins_sweep.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/algorithms/drift_bins.hpp"
#include "core/calculation_handlers/histogram.hpp"

namespace pellar::core::algorithms {

namespace {

// NaN matches NaN here because a side without a finite score has the range {NaN, NaN}. With plain
// equality such a side would never equal itself and would be recounted at each candidate.
bool same_bound(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The buckets of one side binned by itself: `bins` (or the default count of both frames'
// values) equal-width buckets over the range of both frames' values.
struct AutoEdges {
  int bins = 0;
  double lo = NAN;
  double hi = NAN;
  std::vector<double> edges;
  calculation_handlers::OuterInfinities outer;
  // `edges` and `outer` need no comparison: `auto_edges` derives both from the bucket count and
  // the range, so equal inputs give equal buckets.
  bool same(const AutoEdges& other) const {
    return bins == other.bins && same_bound(lo, other.lo) && same_bound(hi, other.hi);
  }
};

// `values` matters only when `fixed_bins` is 0 or less. Callers pass the side's row count with
// missing scores included; the sweep and `count_rows` must keep to the same number, or the same
// side could get different bucket counts on the two paths.
AutoEdges auto_edges(int fixed_bins, std::int64_t values, double lo, double hi) {
  AutoEdges made;
  made.bins = fixed_bins > 0 ? fixed_bins : calculation_handlers::default_bucket_count(values);
  made.lo = lo;
  made.hi = hi;
  made.edges = calculation_handlers::equal_width_edges(made.bins, lo, hi);
  made.outer = calculation_handlers::outer_infinities({lo, hi}, made.edges);
  return made;
}

// The bucket of a score among `edges`, -1 for none: an infinity beyond them in the outer
// bucket on its side where `outer` counts it there.
std::int32_t score_bucket(double score, const std::vector<double>& edges, calculation_handlers::OuterInfinities outer) {
  // A bucket found among the edges wins; only a score outside them is offered to the outer
  // buckets. There are `edges.size() - 1` buckets, so `edges` must not be empty here.
  const std::int32_t bucket = bucket_of(score, edges);
  return bucket >= 0 ? bucket : calculation_handlers::outer_bucket(score, outer, edges.size() - 1);
}

// A row's score on a side of given breakpoints, in `bucket` (-1: none): an infinity beyond the
// edges counted apart (one an infinite edge takes in is in its bucket), a finite value widening
// the side's finite range (NaN neither).
void note_score(double score, std::int32_t bucket, std::int64_t& below, std::int64_t& above, double& lo, double& hi) {
  if (std::isinf(score)) {
    if (bucket < 0) ++(score < 0.0 ? below : above);
    return;
  }
  // NaN fails both comparisons and so leaves the range alone. The two tests are independent
  // because the first finite score must replace both starting values, +inf and -inf.
  if (score < lo) lo = score;
  if (score > hi) hi = score;
}

// The least and greatest finite score of the rows from each position on (+inf, -inf past the
// last), of rows in their order by split value.
struct FiniteSuffix {
  std::vector<double> lo;
  std::vector<double> hi;
  // Filled from the back, each entry extending the one after it; the extra last entry stands for
  // the empty suffix. Scores 3, +inf, 1 give `lo` {1, 1, 1, +inf} and `hi` {3, 1, 1, -inf}.
  FiniteSuffix(std::span<const std::int64_t> rows, std::span<const double> by_row)
      : lo(rows.size() + 1, std::numeric_limits<double>::infinity()),
        hi(rows.size() + 1, -std::numeric_limits<double>::infinity()) {
    for (std::size_t i = rows.size(); i-- > 0;) {
      const double s = by_row[static_cast<std::size_t>(rows[i])];
      const bool finite = std::isfinite(s);
      lo[i] = finite && s < lo[i + 1] ? s : lo[i + 1];
      hi[i] = finite && s > hi[i + 1] ? s : hi[i + 1];
    }
  }
};

// The score feature's values of a side's present rows, in its order by split value, with
// the least and greatest of every prefix and every suffix.
struct ScoreRuns {
  std::vector<double> scores;
  std::vector<double> prefix_lo, prefix_hi, suffix_lo, suffix_hi;
  // Only the prefix is stored: a suffix's missing count is the last entry less the prefix's.
  std::vector<std::int64_t> prefix_missing;  // missing scores among the first i rows

  // Copies the scores into split order, so the side itself isn't needed after construction. The
  // arrays have n + 1 entries, letting index i mean "the first i rows" for a prefix and "rows i
  // and on" for a suffix; a candidate with i rows on the left reads both at i, including 0 and n.
  ScoreRuns(const SortedSide& side, std::span<const double> by_row) {
    const std::size_t n = side.rows.size();
    scores.resize(n);
    for (std::size_t i = 0; i < n; ++i) scores[i] = by_row[static_cast<std::size_t>(side.rows[i])];
    prefix_missing.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) prefix_missing[i + 1] = prefix_missing[i] + (std::isnan(scores[i]) ? 1 : 0);
    prefix_lo.assign(n + 1, std::numeric_limits<double>::infinity());
    prefix_hi.assign(n + 1, -std::numeric_limits<double>::infinity());
    suffix_lo.assign(n + 1, std::numeric_limits<double>::infinity());
    suffix_hi.assign(n + 1, -std::numeric_limits<double>::infinity());
    // The ranges are of the finite values, as the histogram's edges are.
    for (std::size_t i = 0; i < n; ++i) {
      const double s = scores[i];
      const bool finite = std::isfinite(s);
      prefix_lo[i + 1] = finite && s < prefix_lo[i] ? s : prefix_lo[i];
      prefix_hi[i + 1] = finite && s > prefix_hi[i] ? s : prefix_hi[i];
    }
    for (std::size_t i = n; i-- > 0;) {
      const double s = scores[i];
      const bool finite = std::isfinite(s);
      suffix_lo[i] = finite && s < suffix_lo[i + 1] ? s : suffix_lo[i + 1];
      suffix_hi[i] = finite && s > suffix_hi[i + 1] ? s : suffix_hi[i + 1];
    }
  }

  // Adds the rows [begin, end) with `step` 1 or takes them out with -1. Taking out is right only
  // with the edges the rows were counted with, and `counts` must already have one entry per
  // bucket. An empty or reversed range changes nothing.
  void count_into(std::size_t begin, std::size_t end, const AutoEdges& edges, std::vector<std::int64_t>& counts,
                  std::int64_t step) const {
    for (std::size_t i = begin; i < end; ++i) {
      const std::int32_t bucket = score_bucket(scores[i], edges.edges, edges.outer);
      if (bucket >= 0) counts[static_cast<std::size_t>(bucket)] += step;
    }
  }
};

std::pair<double, double> range_of(double lo_a, double hi_a, double lo_b, double hi_b) {
  const double lo = std::min(lo_a, lo_b);
  const double hi = std::max(hi_a, hi_b);
  // An empty frame side comes in as (+inf, -inf), so it drops out of the min and max: (1, 4) with
  // (+inf, -inf) gives {1, 4}. Only when neither frame has a finite score does `lo` stay above
  // `hi`.
  if (lo > hi) return {NAN, NAN};
  return {lo, hi};
}

// Breakpoints given: the left side's bucket counts grow with the split value, the right
// side's are the rest of the present rows'.
class FixedEdgesSweep : public ContinuousSweep {
 public:
  // Counts the whole node once into `total_`, from which each right side is later derived. `x` and
  // `y` are kept by reference and must live as long as the sweep. The edges must hold at least two
  // values, since the bucket count is their number less one.
  FixedEdgesSweep(const DriftBinsSweeper& sweeper, const SortedSide& x, const SortedSide& y)
      : sweeper_(sweeper),
        x_(x),
        y_(y),
        base_suffix_(x.rows, sweeper.binning().base_scores),
        comparison_suffix_(y.rows, sweeper.binning().comparison_scores) {
    const DriftBinning& binning = sweeper.binning();
    const std::size_t bins = binning.edges.size() - 1;
    left_.base.assign(bins, 0);
    left_.comparison.assign(bins, 0);
    total_ = sweeper.count_side(x.rows, y.rows);
  }

  std::optional<double> score(double split_value, std::size_t x_left, std::size_t y_left) override {
    return sides(split_value, x_left, y_left).split;
  }

  // Advances the left side to the candidate and gets the right side as the total less the left.
  // The split value isn't used; the row counts alone place the candidate. Asking again for the
  // same candidate is harmless, as both loops then have nothing to add.
  SplitSides sides(double, std::size_t x_left, std::size_t y_left) override {
    const DriftBinning& binning = sweeper_.binning();
    // `base_done_` marks the rows already in `left_`, so over a whole sweep each base row is added
    // at most once. A smaller `x_left` than before would leave extra rows in the buckets while
    // `base_rows` dropped.
    for (; base_done_ < x_left; ++base_done_) {
      const auto row = static_cast<std::size_t>(x_.rows[base_done_]);
      const std::int32_t bucket = binning.base_buckets[row];
      if (bucket >= 0) ++left_.base[static_cast<std::size_t>(bucket)];
      if (std::isnan(binning.base_scores[row])) ++left_.base_missing;
      note_score(binning.base_scores[row], bucket, left_.base_below, left_.base_above, left_.finite_lo,
                 left_.finite_hi);
    }
    for (; comparison_done_ < y_left; ++comparison_done_) {
      const auto row = static_cast<std::size_t>(y_.rows[comparison_done_]);
      const std::int32_t bucket = binning.comparison_buckets[row];
      if (bucket >= 0) ++left_.comparison[static_cast<std::size_t>(bucket)];
      if (std::isnan(binning.comparison_scores[row])) ++left_.comparison_missing;
      note_score(binning.comparison_scores[row], bucket, left_.comparison_below, left_.comparison_above,
                 left_.finite_lo, left_.finite_hi);
    }
    left_.base_rows = static_cast<std::int64_t>(x_left);
    left_.comparison_rows = static_cast<std::int64_t>(y_left);
    // Works on a copy, so `total_` stays whole for the next candidate. Bucket counts of {5, 3} in
    // total and {2, 1} on the left leave {3, 2} on the right.
    SideBins right = total_;
    right.base_rows -= left_.base_rows;
    right.comparison_rows -= left_.comparison_rows;
    right.base_missing -= left_.base_missing;
    right.comparison_missing -= left_.comparison_missing;
    right.base_below -= left_.base_below;
    right.base_above -= left_.base_above;
    right.comparison_below -= left_.comparison_below;
    right.comparison_above -= left_.comparison_above;
    // A least or greatest value can't be subtracted like a count, so the right side's range comes
    // from the suffix arrays, at the first row not on the left. This also replaces the whole
    // node's range copied from `total_`.
    right.finite_lo = std::min(base_suffix_.lo[x_left], comparison_suffix_.lo[y_left]);
    right.finite_hi = std::max(base_suffix_.hi[x_left], comparison_suffix_.hi[y_left]);
    for (std::size_t k = 0; k < right.base.size(); ++k) {
      right.base[k] -= left_.base[k];
      right.comparison[k] -= left_.comparison[k];
    }
    return sweeper_.sides(left_, right);
  }

 private:
  const DriftBinsSweeper& sweeper_;
  const SortedSide& x_;
  const SortedSide& y_;
  FiniteSuffix base_suffix_;
  FiniteSuffix comparison_suffix_;
  SideBins left_;
  SideBins total_;
  std::size_t base_done_ = 0;
  std::size_t comparison_done_ = 0;
};

// Each side binned by itself: a side's buckets change only when its value count moves the
// bucket count or its range changes; otherwise the rows that cross are moved.
class AutoEdgesSweep : public ContinuousSweep {
 public:
  AutoEdgesSweep(const DriftBinsSweeper& sweeper, const SortedSide& x, const SortedSide& y)
      : sweeper_(sweeper),
        base_(x, sweeper.binning().base_scores),
        comparison_(y, sweeper.binning().comparison_scores) {}

  std::optional<double> score(double split_value, std::size_t x_left, std::size_t y_left) override {
    return sides(split_value, x_left, y_left).split;
  }

  // Works out the edges both sides would have at this candidate, then either moves the rows that
  // crossed since the last call or recounts a side whose edges changed. The two sides decide
  // separately, so one may be recounted while the other is only adjusted.
  SplitSides sides(double, std::size_t b_end, std::size_t k_end) override {
    const int bins = sweeper_.binning().bins;
    const std::size_t base_n = base_.scores.size();
    const std::size_t comparison_n = comparison_.scores.size();
    const auto [left_lo, left_hi] = range_of(base_.prefix_lo[b_end], base_.prefix_hi[b_end],
                                             comparison_.prefix_lo[k_end], comparison_.prefix_hi[k_end]);
    const auto [right_lo, right_hi] = range_of(base_.suffix_lo[b_end], base_.suffix_hi[b_end],
                                               comparison_.suffix_lo[k_end], comparison_.suffix_hi[k_end]);
    // Rows with a missing score are included, as in `count_rows`, because these numbers feed the
    // default bucket count.
    const auto left_n = static_cast<std::int64_t>(b_end + k_end);
    const auto right_n = static_cast<std::int64_t>(base_n - b_end + comparison_n - k_end);
    AutoEdges next_left = auto_edges(bins, left_n, left_lo, left_hi);
    AutoEdges next_right = auto_edges(bins, right_n, right_lo, right_hi);
    // With 10 fixed buckets, an unchanged range and `b_end` going from 40 to 45, only base rows 40
    // to 44 are counted. The flag covers the first call, when `left_edges_` has no edges and
    // `left_` no counts to add to.
    if (have_left_ && next_left.same(left_edges_)) {
      base_.count_into(b_, b_end, left_edges_, left_.base, 1);
      comparison_.count_into(k_, k_end, left_edges_, left_.comparison, 1);
    } else {
      left_edges_ = std::move(next_left);
      const std::size_t buckets = left_edges_.edges.size() - 1;
      left_.base.assign(buckets, 0);
      left_.comparison.assign(buckets, 0);
      base_.count_into(0, b_end, left_edges_, left_.base, 1);
      comparison_.count_into(0, k_end, left_edges_, left_.comparison, 1);
      have_left_ = true;
    }
    // The rows that crossed leave the right side, hence the step of -1. They were counted with
    // these same edges, so each comes off the bucket it was put in.
    if (have_right_ && next_right.same(right_edges_)) {
      base_.count_into(b_, b_end, right_edges_, right_.base, -1);
      comparison_.count_into(k_, k_end, right_edges_, right_.comparison, -1);
    } else {
      right_edges_ = std::move(next_right);
      const std::size_t buckets = right_edges_.edges.size() - 1;
      right_.base.assign(buckets, 0);
      right_.comparison.assign(buckets, 0);
      base_.count_into(b_end, base_n, right_edges_, right_.base, 1);
      comparison_.count_into(k_end, comparison_n, right_edges_, right_.comparison, 1);
      have_right_ = true;
    }
    // Must follow both updates: the left and the right side each read the old positions to find
    // the rows that crossed.
    b_ = b_end;
    k_ = k_end;
    // The infinity counts of both sides stay 0 in this sweep, since `count_into` has already put
    // infinities in the outer buckets where they belong there.
    left_.base_rows = static_cast<std::int64_t>(b_end);
    left_.comparison_rows = static_cast<std::int64_t>(k_end);
    right_.base_rows = static_cast<std::int64_t>(base_n - b_end);
    right_.comparison_rows = static_cast<std::int64_t>(comparison_n - k_end);
    left_.base_missing = base_.prefix_missing[b_end];
    left_.comparison_missing = comparison_.prefix_missing[k_end];
    right_.base_missing = base_.prefix_missing[base_n] - left_.base_missing;
    right_.comparison_missing = comparison_.prefix_missing[comparison_n] - left_.comparison_missing;
    return sweeper_.sides(left_, right_);
  }

 private:
  const DriftBinsSweeper& sweeper_;
  ScoreRuns base_;
  ScoreRuns comparison_;
  AutoEdges left_edges_;
  AutoEdges right_edges_;
  SideBins left_;
  SideBins right_;
  bool have_left_ = false;
  bool have_right_ = false;
  std::size_t b_ = 0;
  std::size_t k_ = 0;
};

// Categorical candidates: one category's rows in both frames against the rows of the node's
// other categories.
class DriftCategorical : public CategoricalSweep {
 public:
  DriftCategorical(const DriftBinsSweeper& sweeper, const GroupedSide& x, const GroupedSide& y)
      : sweeper_(sweeper), x_(x), y_(y) {}

  // Builds both sides from row lists at each call and keeps nothing, at the cost of reading the
  // rows of all groups each time. Without a `y_group` the category has no comparison rows, so its
  // own side has no drift.
  std::optional<double> score(std::size_t x_group, std::optional<std::size_t> y_group) override {
    const std::span<const std::int64_t> none;
    const std::span<const std::int64_t> base = x_.group(x_group);
    const std::span<const std::int64_t> comparison = y_group ? y_.group(*y_group) : none;
    const std::vector<std::int64_t> base_rest = rest(x_, x_group);
    // The largest `size_t` matches no group index, so nothing is skipped and all of the comparison
    // rows fall to the other side.
    const std::vector<std::int64_t> comparison_rest =
        y_group ? rest(y_, *y_group) : rest(y_, std::numeric_limits<std::size_t>::max());
    return sweeper_.sides(sweeper_.count_side(base, comparison), sweeper_.count_side(base_rest, comparison_rest)).split;
  }

 private:
  static std::vector<std::int64_t> rest(const GroupedSide& side, std::size_t skipped) {
    std::vector<std::int64_t> rows;
    for (std::size_t g = 0; g < side.groups(); ++g) {
      if (g == skipped) continue;
      const auto group = side.group(g);
      rows.insert(rows.end(), group.begin(), group.end());
    }
    // Groups are appended one after another, which mixes row positions; sorting restores ascending
    // order.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  const DriftBinsSweeper& sweeper_;
  const GroupedSide& x_;
  const GroupedSide& y_;
};

}  // namespace

std::unique_ptr<ContinuousSweep> DriftBinsSweeper::continuous_sweep(const SweepNode&, const SortedSide& x,
                                                                    const SortedSide& y) const {
  // `FixedEdgesSweep` relies on the per-row buckets in the binning, which `AutoEdgesSweep` never
  // reads. The node argument plays no part in the choice.
  if (binning_.fixed_edges) return std::make_unique<FixedEdgesSweep>(*this, x, y);
  return std::make_unique<AutoEdgesSweep>(*this, x, y);
}

std::unique_ptr<CategoricalSweep> DriftBinsSweeper::categorical_sweep(const SweepNode&, const GroupedSide& x,
                                                                      const GroupedSide& y) const {
  // The sweep refers to `x` and `y` without copying them, so they must outlive it.
  return std::make_unique<DriftCategorical>(*this, x, y);
}

namespace {

// Calls `visit(row)` for each row of a list of positions.
struct PositionRows {
  std::span<const std::int64_t> rows;
  template <class Visit>
  void operator()(Visit visit) const {
    for (std::int64_t row : rows) visit(static_cast<std::size_t>(row));
  }
};

// Calls `visit(row)` for each row whose flag is set.
struct FlaggedRows {
  std::span<const std::uint8_t> flags;
  template <class Visit>
  void operator()(Visit visit) const {
    for (std::size_t i = 0; i < flags.size(); ++i) {
      // The index of a flag is the row number itself, so the flags must cover the frame from row
      // 0; any nonzero value selects the row.
      if (flags[i] != 0) visit(i);
    }
  }
};

}  // namespace

// Counts a side from scratch. `base` and `comparison` are callables that pass each of their rows
// to a visitor, so position lists and flags share one body. `FixedEdgesSweep` subtracts its
// running left side from this result, so a change to the counting here must be made in its loops
// too.
template <class BaseRows, class ComparisonRows>
SideBins DriftBinsSweeper::count_rows(BaseRows base, ComparisonRows comparison) const {
  SideBins side;
  if (binning_.fixed_edges) {
    const std::size_t bins = binning_.edges.size() - 1;
    side.base.assign(bins, 0);
    side.comparison.assign(bins, 0);
    base([&](std::size_t row) {
      // Counts the row before looking at its score: `base_rows` includes missing scores and values
      // outside the edges, and `drift` later takes off only the missing ones.
      ++side.base_rows;
      const std::int32_t bucket = binning_.base_buckets[row];
      if (bucket >= 0) ++side.base[static_cast<std::size_t>(bucket)];
      if (std::isnan(binning_.base_scores[row])) ++side.base_missing;
      note_score(binning_.base_scores[row], bucket, side.base_below, side.base_above, side.finite_lo, side.finite_hi);
    });
    comparison([&](std::size_t row) {
      ++side.comparison_rows;
      const std::int32_t bucket = binning_.comparison_buckets[row];
      if (bucket >= 0) ++side.comparison[static_cast<std::size_t>(bucket)];
      if (std::isnan(binning_.comparison_scores[row])) ++side.comparison_missing;
      note_score(binning_.comparison_scores[row], bucket, side.comparison_below, side.comparison_above, side.finite_lo,
                 side.finite_hi);
    });
    return side;
  }
  // The values are gathered first because the edges depend on the range and number of both frames'
  // rows, which are known only once all rows have been visited.
  std::vector<double> base_values;
  std::vector<double> comparison_values;
  base([&](std::size_t row) { base_values.push_back(binning_.base_scores[row]); });
  comparison([&](std::size_t row) { comparison_values.push_back(binning_.comparison_scores[row]); });
  side.base_rows = static_cast<std::int64_t>(base_values.size());
  side.comparison_rows = static_cast<std::int64_t>(comparison_values.size());
  side.base_missing = calculation_handlers::nan_count(base_values);
  side.comparison_missing = calculation_handlers::nan_count(comparison_values);
  const auto [lo, hi] = calculation_handlers::value_range(base_values, comparison_values);
  const AutoEdges edges = auto_edges(binning_.bins, side.base_rows + side.comparison_rows, lo, hi);
  const calculation_handlers::OuterInfinities outer = calculation_handlers::outer_infinities({lo, hi}, edges.edges);
  side.base = calculation_handlers::bucket_counts(base_values, edges.edges, outer);
  side.comparison = calculation_handlers::bucket_counts(comparison_values, edges.edges, outer);
  return side;
}

SideBins DriftBinsSweeper::count_side(std::span<const std::int64_t> base,
                                      std::span<const std::int64_t> comparison) const {
  return count_rows(PositionRows{base}, PositionRows{comparison});
}

SideBins DriftBinsSweeper::count_flags(std::span<const std::uint8_t> base,
                                       std::span<const std::uint8_t> comparison) const {
  return count_rows(FlaggedRows{base}, FlaggedRows{comparison});
}

// Gives no value when either frame has no rows on this side. A side whose rows all miss the score
// passes that test, but its present count is then 0 and `binned_drift` gives no value.
std::optional<double> DriftBinsSweeper::drift(const SideBins& side) const {
  if (side.base_rows == 0 || side.comparison_rows == 0) return std::nullopt;
  // Only given edges leave infinities to settle here, and only if some fell outside the edges.
  // Whether they join a bucket depends on the side's finite range, so it can't be decided while
  // rows are being counted.
  if (binning_.fixed_edges && side.base_below + side.base_above + side.comparison_below + side.comparison_above > 0) {
    // The infinities join the outer buckets where the edges reach the side's finite values.
    constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
    // Without a finite score the range is still (+inf, -inf); it's passed on as NaN bounds, the
    // form `range_of` uses for the same case.
    const bool none = side.finite_lo > side.finite_hi;
    const calculation_handlers::OuterInfinities outer = calculation_handlers::outer_infinities(
        none ? std::pair{kNoValue, kNoValue} : std::pair{side.finite_lo, side.finite_hi}, binning_.edges);
    // Copies, because `side` may be a sweep's running left side: infinities added to its buckets
    // would be added again at the next candidate.
    std::vector<std::int64_t> base = side.base;
    std::vector<std::int64_t> comparison = side.comparison;
    if (outer.below) {
      base.front() += side.base_below;
      comparison.front() += side.comparison_below;
    }
    if (outer.above) {
      base.back() += side.base_above;
      comparison.back() += side.comparison_above;
    }
    // The divisor is the present rows, infinities included. Of 10 base rows with 2 missing and one
    // +inf above the edges, the divisor is 8; if the other 7 are in buckets, these sum to 8 when
    // the last bucket takes the infinity and to 7 when it doesn't.
    return binned_drift(base, side.base_rows - side.base_missing, comparison,
                        side.comparison_rows - side.comparison_missing, binning_.kernel);
  }
  return binned_drift(side.base, side.base_rows - side.base_missing, side.comparison,
                      side.comparison_rows - side.comparison_missing, binning_.kernel);
}

// Which sides are scored depends on their base rows alone, not their comparison rows. A scored
// side can still have no drift, for instance without comparison rows. If neither side is scored,
// `split` stays as `sides_to_score` returned it.
SplitSides DriftBinsSweeper::sides(const SideBins& left, const SideBins& right) const {
  SplitSides out = sides_to_score(left.base_rows, right.base_rows, min_samples_);
  if (out.left_scored) out.left = drift(left);
  if (out.right_scored) out.right = drift(right);
  if (out.left_scored || out.right_scored) out.split = better_side_score(out, maximize_);
  return out;
}

}  // namespace pellar::core::algorithms
