#include "core/algorithms/eda/eda_pair_batch.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "common/parallel.hpp"
#include "core/algorithms/segment_significance.hpp"

namespace pellar::core::algorithms::eda {

void each_on_threads(std::size_t count, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  common::parallel_blocks(std::min(count, common::usable_threads()), 1, [&](std::size_t, std::size_t) {
    for (std::size_t k = next++; k < count; k = next++) job(k);
  });
}

namespace {

// The target codes of a pair's outer segment, numbered by first appearance there (as the
// factorization of the two samples joined numbers them), and the counts of both segments.
struct CodedPair {
  std::vector<std::int64_t> codes;
  std::vector<std::int64_t> outer_counts;
  std::vector<std::int64_t> inner_counts;
  std::int64_t categories = 0;
};

CodedPair coded_pair(const EdaShared& shared, const RowMask& outer_rows, const RowMask& inner) {
  // The outer segment's rows in ascending order (the order of the samples' values), in a list
  // of their own only when its range was split.
  const RowMask outer = outer_rows.ascending_copy();
  CodedPair out;
  std::vector<std::int64_t> local(shared.y_counts.size(), -1);
  out.codes.reserve(static_cast<std::size_t>(outer.count()));
  for (const std::int64_t row : outer.positions()) {
    std::int64_t& code = local[static_cast<std::size_t>(shared.y_code[static_cast<std::size_t>(row)])];
    if (code < 0) code = out.categories++;
    out.codes.push_back(code);
  }
  out.outer_counts = measures::category_counts(out.codes, out.categories);
  out.inner_counts.assign(static_cast<std::size_t>(out.categories), 0);
  for (const std::int64_t row : inner.positions()) {
    ++out.inner_counts[static_cast<std::size_t>(
        local[static_cast<std::size_t>(shared.y_code[static_cast<std::size_t>(row)])])];
  }
  return out;
}

// The pairs' indices grouped by their inner segment (in order of first appearance), each
// group's pairs from the smallest outer segment up: the nearest container is the likeliest
// to find the inner segment no different.
std::vector<std::vector<std::size_t>> by_inner_segment(const SegmentPairs& pairs) {
  std::unordered_map<const RowMask*, std::size_t> index;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t q = 0; q < pairs.size(); ++q) {
    const auto [at, added] = index.emplace(pairs[q].second, groups.size());
    if (added) groups.emplace_back();
    groups[at->second].push_back(q);
  }
  for (auto& group : groups) {
    std::stable_sort(group.begin(), group.end(),
                     [&](std::size_t a, std::size_t b) { return pairs[a].first->count() < pairs[b].first->count(); });
  }
  return groups;
}

}  // namespace

std::vector<std::pair<double, double>> hellinger_pair_batch(const EdaShared& shared, const SegmentPairs& pairs,
                                                            const std::vector<std::uint64_t>& seeds,
                                                            std::optional<double> decided_at) {
  if (!decided_at) return hellinger_pair_batch(shared, pairs, seeds, std::span<const double>());
  const std::vector<double> levels(pairs.size(), *decided_at);
  return hellinger_pair_batch(shared, pairs, seeds, std::span<const double>(levels));
}

std::vector<std::pair<double, double>> hellinger_pair_batch(const EdaShared& shared, const SegmentPairs& pairs,
                                                            const std::vector<std::uint64_t>& seeds,
                                                            std::span<const double> levels) {
  std::vector<std::pair<double, double>> out(pairs.size());
  each_on_threads(pairs.size(), [&](std::size_t q) {
    const CodedPair coded = coded_pair(shared, *pairs[q].first, *pairs[q].second);
    out[q].first = measures::hellinger_from_counts(coded.outer_counts, pairs[q].first->count(), coded.inner_counts,
                                                   pairs[q].second->count());
  });
  const bool decided = !levels.empty();
  std::vector<std::size_t> order(pairs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Which pairs share an inner segment: one pair above its level settles the others.
  std::unordered_map<const RowMask*, std::size_t> groups;
  std::vector<std::size_t> group(pairs.size());
  for (std::size_t q = 0; q < pairs.size(); ++q)
    group[q] = groups.emplace(pairs[q].second, groups.size()).first->second;
  std::unique_ptr<std::atomic<bool>[]> above(new std::atomic<bool>[groups.size()]);
  for (std::size_t g = 0; g < groups.size(); ++g) above[g] = false;
  if (decided) {
    // The nearest pairs first: they are the likeliest to settle their inner segment, and
    // they stop drawing soonest.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return out[a].first < out[b].first; });
  }
  each_on_threads(order.size(), [&](std::size_t at) {
    const std::size_t q = order[at];
    if (decided && above[group[q]]) {
      out[q].second = std::nan("");
      return;
    }
    std::optional<measures::NullDecision> decision;
    if (decided) {
      const double level = levels[q];
      decision = measures::NullDecision{
          measures::largest_count_where(measures::kHellingerSubsets, [&](double p) { return !(p > level); }), false};
    }
    const CodedPair coded = coded_pair(shared, *pairs[q].first, *pairs[q].second);
    out[q].second = measures::hellinger_null_count(coded.codes, coded.categories, pairs[q].second->count(),
                                                   measures::kHellingerSubsets, seeds[q], out[q].first, decision)
                        .share();
    if (decided && out[q].second > levels[q]) above[group[q]] = true;
  });
  return out;
}

std::vector<std::pair<double, double>> ks_pair_batch(const EdaShared& shared, const SegmentPairs& pairs,
                                                     std::optional<double> decided_at,
                                                     std::vector<std::uint8_t>& exact_failed) {
  if (!decided_at) return ks_pair_batch(shared, pairs, std::span<const double>(), false, exact_failed);
  const std::vector<double> levels(pairs.size(), *decided_at);
  return ks_pair_batch(shared, pairs, std::span<const double>(levels), false, exact_failed);
}

std::vector<std::pair<double, double>> ks_pair_batch(const EdaShared& shared, const SegmentPairs& pairs,
                                                     std::span<const double> levels, bool outside,
                                                     std::vector<std::uint8_t>& exact_failed) {
  std::vector<std::pair<double, double>> out(pairs.size());
  exact_failed.assign(pairs.size(), 0);
  const bool decided = !levels.empty();
  // One order of the table's rows by target rank, read by every pair of large segments: the
  // threads then hold two bitsets each, not sorted lists as long as the segments.
  const std::vector<std::int64_t> by_rank = pairs.empty() ? std::vector<std::int64_t>() : rows_by_rank(shared);
  auto answer = [&](std::size_t q) {
    const std::optional<double> level = decided ? std::optional<double>(levels[q]) : std::nullopt;
    const KsAnswer ks = outside ? ks_pair_outside(shared, *pairs[q].first, *pairs[q].second, level, by_rank)
                                : ks_pair(shared, *pairs[q].first, *pairs[q].second, level, by_rank);
    exact_failed[q] = ks.exact_failed ? 1 : 0;
    out[q] = {ks.statistic, ks.pvalue};
  };
  if (!decided) {
    each_on_threads(pairs.size(), answer);
    return out;
  }
  // A group stops at its first pair above its level: that settles its inner segment, and
  // its other pairs answer NaN.
  const std::vector<std::vector<std::size_t>> groups = by_inner_segment(pairs);
  each_on_threads(groups.size(), [&](std::size_t g) {
    bool settled = false;
    for (const std::size_t q : groups[g]) {
      if (settled) {
        out[q] = {std::nan(""), std::nan("")};
        continue;
      }
      answer(q);
      settled = out[q].second > levels[q];
    }
  });
  return out;
}

std::vector<double> run_significance_jobs(const std::vector<SignificanceJob>& jobs) {
  // The largest subsets first, each thread taking the next job when it is done: the costs
  // differ by orders of magnitude.
  std::vector<std::size_t> order(jobs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto moved = [&](const SignificanceJob& job) {
    const auto length = static_cast<std::int64_t>(job.shared->y_code.size());
    return std::min(job.rows, length - job.rows);
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return moved(jobs[a]) > moved(jobs[b]); });
  std::vector<double> out(jobs.size(), 0.0);
  each_on_threads(order.size(), [&](std::size_t at) {
    const std::size_t k = order[at];
    const SignificanceJob& job = jobs[k];
    if (job.skipped) {
      out[k] = std::nan("");
      return;
    }
    out[k] = measures::hellinger_null_count(job.shared->y_code, static_cast<std::int64_t>(job.shared->y_counts.size()),
                                            job.rows, measures::kHellingerSubsets, job.seed, job.distance, job.decision)
                 .share();
  });
  return out;
}

std::int64_t listed_up_to(const ListedNode& node, double level) {
  if (node.rows < node.min_samples) return -1;
  return measures::largest_count_where(measures::kHellingerSubsets, [&](double p) {
    return p < node.threshold && rejects_chosen_split(p, level, node.selected_among);
  });
}

}  // namespace pellar::core::algorithms::eda
