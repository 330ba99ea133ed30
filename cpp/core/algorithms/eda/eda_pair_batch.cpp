#include "core/algorithms/eda/eda_pair_batch.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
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

// Calls `visit(row)` for the rows of `rows` in ascending order. A split node's range is out
// of order: its rows are read off a bitset of them, in time linear in its rows and the
// frame's words, where sorting them for each of a summary's many pairs cost the most.
template <class Visit>
void each_ascending(const RowMask& rows, Visit&& visit) {
  if (rows.ascending()) {
    for (const std::int64_t row : rows.positions()) visit(row);
    return;
  }
  const PackedRows bits = rows.bits();
  const std::span<const std::uint64_t> words = bits.words();
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (std::uint64_t word = words[w]; word != 0; word &= word - 1) {
      visit(static_cast<std::int64_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(word))));
    }
  }
}

// The target codes of a pair's outer segment, numbered by first appearance there (as the
// factorization of the two samples joined numbers them), its rows in ascending order (the
// order of the samples' values), and its counts.
struct CodedOuter {
  std::vector<std::int64_t> local;  // by the target's own code: the outer segment's, or -1
  std::vector<std::int64_t> codes;  // when asked for
  std::vector<std::int64_t> counts;
  std::int64_t categories = 0;
};

CodedOuter coded_outer(const EdaShared& shared, const RowMask& outer, bool with_codes) {
  CodedOuter out;
  out.local.assign(shared.y_counts.size(), -1);
  if (with_codes) out.codes.reserve(static_cast<std::size_t>(outer.count()));
  each_ascending(outer, [&](std::int64_t row) {
    std::int64_t& code = out.local[static_cast<std::size_t>(shared.y_code[static_cast<std::size_t>(row)])];
    if (code < 0) {
      code = out.categories++;
      out.counts.push_back(0);
    }
    ++out.counts[static_cast<std::size_t>(code)];
    if (with_codes) out.codes.push_back(code);
  });
  return out;
}

// The counts of an inner segment by the codes of its outer one.
std::vector<std::int64_t> inner_counts(const EdaShared& shared, const CodedOuter& outer, const RowMask& inner) {
  std::vector<std::int64_t> counts(static_cast<std::size_t>(outer.categories), 0);
  for (const std::int64_t row : inner.positions()) {
    ++counts[static_cast<std::size_t>(
        outer.local[static_cast<std::size_t>(shared.y_code[static_cast<std::size_t>(row)])])];
  }
  return counts;
}

// The pairs' indices grouped by their outer segment (`outer`) or by their inner one, in order
// of first appearance.
std::vector<std::vector<std::size_t>> grouped_pairs(const SegmentPairs& pairs, bool outer) {
  std::unordered_map<const RowMask*, std::size_t> index;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t q = 0; q < pairs.size(); ++q) {
    const auto [at, added] = index.emplace(outer ? pairs[q].first : pairs[q].second, groups.size());
    if (added) groups.emplace_back();
    groups[at->second].push_back(q);
  }
  return groups;
}

// The pairs' indices grouped by their inner segment (in order of first appearance), each
// group's pairs from the smallest outer segment up: the nearest container is the likeliest
// to find the inner segment no different.
std::vector<std::vector<std::size_t>> by_inner_segment(const SegmentPairs& pairs) {
  std::vector<std::vector<std::size_t>> groups = grouped_pairs(pairs, false);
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
  // Each outer segment is coded once for all the pairs it holds.
  const std::vector<std::vector<std::size_t>> outers = grouped_pairs(pairs, true);
  each_on_threads(outers.size(), [&](std::size_t g) {
    const RowMask& outer = *pairs[outers[g].front()].first;
    const CodedOuter coded = coded_outer(shared, outer, false);
    for (const std::size_t q : outers[g]) {
      const RowMask& inner = *pairs[q].second;
      out[q].first = measures::hellinger_from_counts(coded.counts, outer.count(), inner_counts(shared, coded, inner),
                                                     inner.count());
    }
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
    const CodedOuter coded = coded_outer(shared, *pairs[q].first, true);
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
