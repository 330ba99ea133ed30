#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numeric>
#include <unordered_map>

#include "common/parallel.hpp"
#include "core/algorithms/py/eda_tree.hpp"
#include "core/algorithms/segment_significance.hpp"
#include "core/measures/hellinger.hpp"

namespace pellar::core::algorithms::py::decisiontree {

namespace {

thread_local DeferredSignificances* active_significances = nullptr;
thread_local bool summary_only = false;

// The largest count of subsets at or above a node's distance with which the demographic
// summary can still list the node: its validity and the test of its chosen split at the
// tree's level (the threshold over the segments tested). -1 when it can list it with none.
std::int64_t listed_up_to(const PellarEdaTreeBase& node, double level) {
  if (node.number_of_samples < node.min_samples) return -1;
  return measures::largest_count_where(measures::kHellingerSubsets, [&](double p) {
    return p < node.threshold && rejects_chosen_split(p, level, node.selected_among);
  });
}

}  // namespace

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

CodedPair coded_pair(const EdaShared& shared, const RowMask& outer, const RowMask& inner) {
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

}  // namespace

std::vector<std::pair<double, double>> hellinger_pair_batch(
    const EdaShared& shared, const std::vector<std::pair<const RowMask*, const RowMask*>>& pairs,
    const std::vector<std::uint64_t>& seeds, std::optional<double> decided_at) {
  std::vector<std::pair<double, double>> out(pairs.size());
  each_on_threads(pairs.size(), [&](std::size_t q) {
    const CodedPair coded = coded_pair(shared, *pairs[q].first, *pairs[q].second);
    out[q].first = measures::hellinger_from_counts(coded.outer_counts, pairs[q].first->count(), coded.inner_counts,
                                                   pairs[q].second->count());
  });
  std::optional<measures::NullDecision> decision;
  std::vector<std::size_t> order(pairs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Which pairs share an inner segment: one pair above the level settles the others.
  std::unordered_map<const RowMask*, std::size_t> groups;
  std::vector<std::size_t> group(pairs.size());
  for (std::size_t q = 0; q < pairs.size(); ++q)
    group[q] = groups.emplace(pairs[q].second, groups.size()).first->second;
  std::unique_ptr<std::atomic<bool>[]> above(new std::atomic<bool>[groups.size()]);
  for (std::size_t g = 0; g < groups.size(); ++g) above[g] = false;
  if (decided_at) {
    const double level = *decided_at;
    decision = measures::NullDecision{
        measures::largest_count_where(measures::kHellingerSubsets, [&](double p) { return !(p > level); }), false};
    // The nearest pairs first: they are the likeliest to settle their inner segment, and
    // they stop drawing soonest.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return out[a].first < out[b].first; });
  }
  each_on_threads(order.size(), [&](std::size_t at) {
    const std::size_t q = order[at];
    if (decided_at && above[group[q]]) {
      out[q].second = std::nan("");
      return;
    }
    const CodedPair coded = coded_pair(shared, *pairs[q].first, *pairs[q].second);
    out[q].second = measures::hellinger_null_count(coded.codes, coded.categories, pairs[q].second->count(),
                                                   measures::kHellingerSubsets, seeds[q], out[q].first, decision)
                        .share();
    if (decided_at && out[q].second > *decided_at) above[group[q]] = true;
  });
  return out;
}

DeferredSignificances::DeferredSignificances() {
  if (active_significances == nullptr) {
    active_significances = this;
    owner_ = true;
    summary_only_ = SummaryOnlySignificances::take();
  }
}

DeferredSignificances::~DeferredSignificances() {
  if (owner_) active_significances = nullptr;
}

DeferredSignificances* DeferredSignificances::active() { return active_significances; }

void DeferredSignificances::add(nb::handle node, std::uint64_t seed, double distance) {
  active_significances->waiting_.push_back({nb::borrow(node), seed, distance});
}

void DeferredSignificances::finish(nb::handle root) {
  if (!owner_) return;
  active_significances = nullptr;
  owner_ = false;
  if (waiting_.empty()) return;
  struct Job {
    std::shared_ptr<const EdaShared> shared;
    std::int64_t rows = 0;
    std::uint64_t seed = 0;
    double distance = 0.0;
    std::optional<measures::NullDecision> decision;
    bool skipped = false;
    double significance = 0.0;
  };
  const bool for_summary = summary_only_ && nb::isinstance<PellarEdaTreeBase>(root);
  double level = 0.0;
  if (for_summary) {
    const auto& top = nb::cast<PellarEdaTreeBase&>(root);
    // As the summary divides it: the threshold over the segments the tree tested.
    level = top.threshold / static_cast<double>(std::max<std::int64_t>(as_eda(root).segments_tested(), 1));
  }
  std::vector<Job> jobs;
  jobs.reserve(waiting_.size());
  for (const Waiting& entry : waiting_) {
    EdaTreeBase& node = as_eda(entry.node);
    Job job{node.shared(), node.number_of_samples, entry.seed, entry.distance, std::nullopt, false, 0.0};
    if (for_summary && nb::isinstance<PellarEdaTreeBase>(entry.node)) {
      const std::int64_t up_to = listed_up_to(nb::cast<PellarEdaTreeBase&>(entry.node), level);
      job.skipped = up_to < 0;
      job.decision = measures::NullDecision{up_to, true};
    }
    jobs.push_back(std::move(job));
  }
  // The largest subsets first, each thread taking the next job when it is done: the costs
  // differ by orders of magnitude.
  std::vector<std::size_t> order(jobs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto moved = [&](const Job& job) {
    const auto length = static_cast<std::int64_t>(job.shared->y_code.size());
    return std::min(job.rows, length - job.rows);
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return moved(jobs[a]) > moved(jobs[b]); });
  {
    nb::gil_scoped_release unlocked;
    each_on_threads(order.size(), [&](std::size_t at) {
      Job& job = jobs[order[at]];
      if (job.skipped) {
        job.significance = std::nan("");
        return;
      }
      job.significance =
          measures::hellinger_null_count(job.shared->y_code, static_cast<std::int64_t>(job.shared->y_counts.size()),
                                         job.rows, measures::kHellingerSubsets, job.seed, job.distance, job.decision)
              .share();
    });
  }
  for (std::size_t k = 0; k < jobs.size(); ++k) as_eda(waiting_[k].node).significance = jobs[k].significance;
  waiting_.clear();
}

SummaryOnlySignificances::SummaryOnlySignificances() { summary_only = true; }

SummaryOnlySignificances::~SummaryOnlySignificances() { summary_only = false; }

bool SummaryOnlySignificances::take() {
  const bool taken = summary_only;
  summary_only = false;
  return taken;
}

}  // namespace pellar::core::algorithms::py::decisiontree
