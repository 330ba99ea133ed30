/*
 * Turns bucket counts of two samples into the extremes of their running counts' difference, from
 * which the statistic and p-value follow. plan_ks_batch narrows each feature and numbers the cells
 * still to be read, ks_listed_extremes walks the values read from those cells, and
 * merged_ks_extremes joins both findings. A global key is a cell's 1-based place in the plan's
 * offset arrays, so those arrays must keep their order between the passes. KsRanges and
 * ks_counts_below serve features split into value ranges, with counts laid out in rows of one
 * stride.
 */
#include "spark/calculation_handlers/ks_batch_plan.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/measures/ks_exact.hpp"
#include "core/measures/ks_two_sample.hpp"

namespace pellar::spark::calculation_handlers {

double ks_statistic_from_extremes(std::int64_t n1, std::int64_t n2, const KsExtremes& extremes) {
  const std::int64_t h = core::measures::ks_lattice_distance(extremes.largest_k, extremes.smallest_k, n1, n2);
  return core::measures::ks_reported_statistic(n1, n2, h, extremes.largest_d, extremes.smallest_d);
}

double ks_pvalue_from_extremes(std::int64_t n1, std::int64_t n2, const KsExtremes& extremes) {
  const std::int64_t h = core::measures::ks_lattice_distance(extremes.largest_k, extremes.smallest_k, n1, n2);
  return core::measures::ks_two_sample_pvalue_of(n1, n2, h, ks_statistic_from_extremes(n1, n2, extremes)).pvalue;
}

// 10,000 rows would give 312 buckets and take the floor of 1024; 2,000,000 give 62,500; from
// 4,194,304 rows on the cap of 131072 holds.
std::int64_t ks_bucket_total(std::int64_t rows) { return std::clamp<std::int64_t>(rows / 32, 1024, 131072); }

std::optional<Bucketing> ks_bucketing(double low, double high, std::int64_t rows) {
  if (!std::isfinite(low) || !std::isfinite(high)) return std::nullopt;
  const std::int64_t buckets = ks_bucket_total(rows);
  Bucketing bucketing{low, (high - low) / static_cast<double>(buckets), buckets};
  // The negated comparison also catches a NaN width, and two finite extremes can lie so far apart
  // that their difference overflows to infinity. Either way, as with low equal to high, the
  // default single bucket takes over.
  if (!(bucketing.width > 0.0) || !std::isfinite(bucketing.width)) bucketing = Bucketing{};
  return bucketing;
}

KsPassOne::KsPassOne(std::int64_t buckets, std::size_t shared_edges)
    : first(static_cast<std::size_t>(buckets), 0), second(first.size(), 0) {
  const std::size_t shared = shared_edges >= 2 ? shared_edges - 1 : 0;
  shared_first.assign(shared, 0);
  shared_second.assign(shared, 0);
}

void KsPassOne::add(std::int64_t b, std::int64_t p, std::int64_t c1, std::int64_t c2) {
  // b is used unchecked and must lie below the bucket count given to the constructor, while a p
  // outside its slots only leaves the shared counts as they are. With four shared buckets p = 2
  // goes to a shared bucket and p = 4 to the first beyond slot.
  const auto bucket = static_cast<std::size_t>(b);
  first[bucket] += c1;
  second[bucket] += c2;
  const auto shared = static_cast<std::int64_t>(shared_first.size());
  if (p >= 0 && p < shared) {
    shared_first[static_cast<std::size_t>(p)] += c1;
    shared_second[static_cast<std::size_t>(p)] += c2;
  } else if (shared > 0 && p >= shared && p < shared + plans::kBeyondSlots) {
    beyond_first[static_cast<std::size_t>(p - shared)] += c1;
    beyond_second[static_cast<std::size_t>(p - shared)] += c2;
  }
}

int ks_cell_shift(std::int64_t buckets) {
  // 131072 buckets need shift 3, since 131072 >> 3 is 16384, while 16384 or fewer keep one bucket
  // a cell.
  int shift = 0;
  while ((buckets >> shift) > kMostKsCells) ++shift;
  return shift;
}

KsBatchPlan plan_ks_batch(std::span<const KsPassOne> passes, std::span<const Bucketing> bucketings) {
  KsBatchPlan plan;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const KsPassOne& counted = passes[i];
    const Bucketing& bucketing = bucketings[i];
    core::measures::KsNarrowing narrowing = core::measures::narrow_ks(counted.first, counted.second);
    if (!narrowing.any) continue;
    // kept, both sizes and narrowed grow by one entry together, after the skip above, so this
    // index names the same feature in all of them.
    const std::size_t at = plan.kept.size();
    plan.kept.push_back(i);
    plan.sizes_first.push_back(narrowing.n1);
    plan.sizes_second.push_back(narrowing.n2);
    const int shift = ks_cell_shift(bucketing.count);
    const std::vector<core::measures::KsBucketRun> cells =
        core::measures::ks_listed_cells(narrowing, counted.first, counted.second, shift);
    if (!cells.empty()) {
      KsListed one{at, i, shift, {}};
      // Rounds up, so that a last cell only partly filled still has a slot: 20,001 buckets at
      // shift 1 make 10,001 cells.
      one.keys.assign(static_cast<std::size_t>(((bucketing.count - 1) >> shift) + 1), 0);
      for (const core::measures::KsBucketRun& cell : cells) {
        plan.offsets_first.push_back(cell.below_first);
        plan.offsets_second.push_back(cell.below_second);
        const std::size_t at_cell = cell.first_bucket >> shift;
        // The size after the push is the cell's 1-based key, which leaves 0 free to mean not
        // listed. Keys run on from feature to feature.
        one.keys[at_cell] = static_cast<std::int64_t>(plan.offsets_first.size());
        // Pass two reads the whole cell.
        const std::size_t from = at_cell << shift;
        const std::size_t to = std::min(from + (std::size_t{1} << shift), counted.first.size());
        for (std::size_t b = from; b < to; ++b) one.values += counted.first[b] + counted.second[b];
      }
      plan.listed_values += one.values;
      plan.listed.push_back(std::move(one));
    }
    plan.narrowed.push_back(std::move(narrowing));
  }
  return plan;
}

void ks_leave_out_listed(KsBatchPlan& plan, const std::vector<bool>& decided) {
  std::erase_if(plan.listed, [&](const KsListed& listed) {
    // A position past the end of decided counts as undecided. Offsets and keys stay untouched, so
    // the keys of the remaining features still point at their own counts.
    if (listed.at >= decided.size() || !decided[listed.at]) return false;
    plan.listed_values -= listed.values;
    return true;
  });
}

std::vector<std::optional<KsExtremes>> ks_listed_extremes(const KsListedValues& rows, const KsBatchPlan& plan) {
  std::vector<std::optional<KsExtremes>> out(plan.narrowed.size());
  const std::size_t n =
      std::min({rows.feature.size(), rows.key.size(), rows.value.size(), rows.first.size(), rows.second.size()});
  std::vector<std::size_t> order;
  order.reserve(n);
  for (std::size_t r = 0; r < n; ++r) {
    const std::int64_t f = rows.feature[r];
    const std::int64_t key = rows.key[r];
    if (f < 0 || static_cast<std::size_t>(f) >= out.size() || key < 1 ||
        static_cast<std::size_t>(key) > plan.offsets_first.size()) {
      continue;
    }
    order.push_back(r);
  }
  // NaN above every number; -0.0 equals 0.0.
  const auto before = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
  const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (rows.key[a] != rows.key[b]) return rows.key[a] < rows.key[b];
    return before(rows.value[a], rows.value[b]);
  });
  std::int64_t c1 = 0, c2 = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::size_t r = order[i];
    const auto key = static_cast<std::size_t>(rows.key[r]);
    // A new cell restarts the running counts at what lies below it. A key belongs to a single
    // feature, so sorting by key alone also keeps features apart.
    if (i == 0 || rows.key[order[i - 1]] != rows.key[r]) {
      c1 = plan.offsets_first[key - 1];
      c2 = plan.offsets_second[key - 1];
    }
    c1 += rows.first[r];
    c2 += rows.second[r];
    // A value's counts hold all its ties: the extremes are read at the last of them.
    const bool last = i + 1 == order.size() || rows.key[order[i + 1]] != rows.key[r] ||
                      !same(rows.value[order[i + 1]], rows.value[r]);
    if (!last) continue;
    const auto f = static_cast<std::size_t>(rows.feature[r]);
    const std::int64_t n1 = plan.sizes_first[f];
    const std::int64_t n2 = plan.sizes_second[f];
    // With n1 = 4, n2 = 5, c1 = 2 and c2 = 1, k is 10 - 4 = 6 and d is 0.5 - 0.2 = 0.3, which is k
    // / (n1 n2).
    const std::int64_t k = c1 * n2 - c2 * n1;
    const double d =
        static_cast<double>(c1) / static_cast<double>(n1) - static_cast<double>(c2) / static_cast<double>(n2);
    std::optional<KsExtremes>& found = out[f];
    if (!found) {
      // The first value seeds both ends; starting from 0 could report an extreme that no listed
      // value reached.
      found = KsExtremes{k, k, d, d};
      continue;
    }
    found->largest_k = std::max(found->largest_k, k);
    found->smallest_k = std::min(found->smallest_k, k);
    found->largest_d = std::max(found->largest_d, d);
    found->smallest_d = std::min(found->smallest_d, d);
  }
  return out;
}

KsListedSpan ks_listed_span(std::span<const std::int64_t> keys) {
  const auto listed = [](std::int64_t key) { return key > 0; };
  const auto first = std::find_if(keys.begin(), keys.end(), listed);
  if (first == keys.end()) return {};
  // The base of the reverse iterator stands one past the last listed cell, so 0, 0, 7, 0, 8, 0
  // gives first cell 2 and keys 7, 0, 8.
  const auto last = std::find_if(keys.rbegin(), keys.rend(), listed).base();
  return {static_cast<std::int64_t>(first - keys.begin()), std::vector<std::int64_t>(first, last)};
}

std::vector<KsKeyRun> ks_key_runs(std::span<const std::int64_t> keys) {
  std::vector<KsKeyRun> runs;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] <= 0) continue;
    const auto cell = static_cast<std::int64_t>(i);
    // Cell and key must both go on by one: 0, 3, 4, 0, 5 gives a run of cells 1 to 2 from key 3
    // and a second run at cell 4, because cell 3 is not listed.
    if (!runs.empty() && runs.back().last_cell + 1 == cell &&
        runs.back().first_key + (cell - runs.back().first_cell) == keys[i]) {
      runs.back().last_cell = cell;
    } else {
      runs.push_back({cell, cell, keys[i]});
    }
  }
  return runs;
}

KsExtremes merged_ks_extremes(const core::measures::KsNarrowing& narrowing, const std::optional<KsExtremes>& inner) {
  KsExtremes merged{narrowing.largest_k, narrowing.smallest_k, narrowing.largest_d, narrowing.smallest_d};
  if (inner) {
    merged.largest_k = std::max(merged.largest_k, inner->largest_k);
    merged.smallest_k = std::min(merged.smallest_k, inner->smallest_k);
    merged.largest_d = std::max(merged.largest_d, inner->largest_d);
    merged.smallest_d = std::min(merged.smallest_d, inner->smallest_d);
  }
  return merged;
}

KsRanges::KsRanges(std::size_t features) : first_sizes(features, 0), second_sizes(features, 0), bounds(features) {}

void KsRanges::add_summary(std::size_t at, std::int64_t n1, std::int64_t n2, std::span<const double> cuts) {
  first_sizes[at] = n1;
  second_sizes[at] = n2;
  std::vector<double>& kept = bounds[at];
  for (const double value : cuts) {
    // Leaves the cuts strictly ascending: 1, 1, NaN, 3, 2 keeps 1 and 3. A kept NaN would stop
    // every later cut, since no comparison with it holds.
    if (!std::isnan(value) && (kept.empty() || value > kept.back())) kept.push_back(value);
  }
}

std::vector<std::int64_t> KsRanges::tested() const {
  std::vector<std::int64_t> tested;
  for (std::size_t i = 0; i < first_sizes.size(); ++i) {
    if (first_sizes[i] > 0 && second_sizes[i] > 0) tested.push_back(static_cast<std::int64_t>(i));
  }
  return tested;
}

std::size_t KsRanges::stride() const {
  std::size_t stride = 1;
  for (const auto& cut : bounds) stride = std::max(stride, cut.size() + 1);
  return stride;
}

std::vector<std::int64_t> ks_counts_below(std::span<const std::int64_t> totals, std::size_t features,
                                          std::size_t stride) {
  std::vector<std::int64_t> below(features * stride, 0);
  for (std::size_t i = 0; i < features; ++i) {
    const auto from = static_cast<std::ptrdiff_t>(i * stride);
    const auto to = static_cast<std::ptrdiff_t>((i + 1) * stride);
    // Each feature's scan starts again at 0, so totals 4, 0, 3 give 0, 4, 4. totals must hold
    // features * stride entries.
    std::exclusive_scan(totals.begin() + from, totals.begin() + to, below.begin() + from, std::int64_t{0});
  }
  return below;
}

}  // namespace pellar::spark::calculation_handlers
