/*
 * Collects the Hellinger significances a growing tree would need and computes them together at the
 * end. The first collector made on a thread becomes the active one; nodes queue their seed and
 * distance with it, and `finish` runs the jobs and writes each result back. A separate one-shot
 * flag tells that collector that only a summary is wanted, which lets it settle or skip jobs by
 * the summary's level.
 */
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/algorithms/eda/eda_pair_batch.hpp"
#include "core/algorithms/py/eda_tree.hpp"

namespace pellar::core::algorithms::py::decisiontree {

namespace {

thread_local DeferredSignificances* active_significances = nullptr;
thread_local bool summary_only = false;

}  // namespace

DeferredSignificances::DeferredSignificances() {
  // A nested collector owns nothing and leaves the flag alone, so its `finish` does nothing and
  // the outer one gathers its nodes too.
  if (active_significances == nullptr) {
    active_significances = this;
    owner_ = true;
    summary_only_ = SummaryOnlySignificances::take();
  }
}

DeferredSignificances::~DeferredSignificances() {
  // Covers growth that ends before `finish`, as by an exception; otherwise the thread would keep a
  // dangling pointer.
  if (owner_) active_significances = nullptr;
}

DeferredSignificances* DeferredSignificances::active() { return active_significances; }

void DeferredSignificances::add(nb::handle node, std::uint64_t seed, double distance) {
  // Needs an active collector. The borrowed reference keeps the node alive until its significance
  // is written.
  active_significances->waiting_.push_back({nb::borrow(node), seed, distance});
}

void DeferredSignificances::finish(nb::handle root) {
  if (!owner_) return;
  active_significances = nullptr;
  owner_ = false;
  if (waiting_.empty()) return;
  const bool for_summary = summary_only_ && nb::isinstance<PellarEdaTreeBase>(root);
  double level = 0.0;
  if (for_summary) {
    // For example, threshold 0.05 over 5 tested segments gives 0.01; the floor of 1 avoids a
    // division by zero.
    const auto& top = nb::cast<PellarEdaTreeBase&>(root);
    // As the summary divides it: the threshold over the segments the tree tested.
    level = top.threshold / static_cast<double>(std::max<std::int64_t>(as_eda(root).segments_tested(), 1));
  }
  std::vector<eda::SignificanceJob> jobs;
  jobs.reserve(waiting_.size());
  for (const Waiting& entry : waiting_) {
    EdaTreeBase& node = as_eda(entry.node);
    eda::SignificanceJob job{node.shared(), node.number_of_samples, entry.seed, entry.distance, std::nullopt, false};
    if (for_summary && nb::isinstance<PellarEdaTreeBase>(entry.node)) {
      const auto& listed = nb::cast<PellarEdaTreeBase&>(entry.node);
      const std::int64_t up_to = eda::listed_up_to(
          {listed.number_of_samples, listed.min_samples, listed.threshold, listed.selected_among}, level);
      job.skipped = up_to < 0;
      job.decision = measures::NullDecision{up_to, true};
    }
    jobs.push_back(std::move(job));
  }
  std::vector<double> significances;
  {
    nb::gil_scoped_release unlocked;
    significances = eda::run_significance_jobs(jobs);
  }
  // Jobs were pushed in waiting order, so index k means the same node in both lists.
  for (std::size_t k = 0; k < jobs.size(); ++k) as_eda(waiting_[k].node).significance = significances[k];
  waiting_.clear();
}

SummaryOnlySignificances::SummaryOnlySignificances() { summary_only = true; }

SummaryOnlySignificances::~SummaryOnlySignificances() { summary_only = false; }

bool SummaryOnlySignificances::take() {
  // Reading clears the flag, so one request serves one collector.
  const bool taken = summary_only;
  summary_only = false;
  return taken;
}

}  // namespace pellar::core::algorithms::py::decisiontree
