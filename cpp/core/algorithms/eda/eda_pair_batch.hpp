#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/algorithms/eda/eda_target.hpp"
#include "core/algorithms/row_mask.hpp"
#include "core/measures/hellinger.hpp"

namespace pellar::core::algorithms::eda {

// The p-values of an EDA tree that cost the most, worked out on several threads: the
// built-in metric between pairs of segments (a segment and one inside it), and the
// Hellinger significances of the nodes a tree grew. The values do not depend on the number
// of threads.

/// Runs `job(k)` for k in [0, count) on several threads, each thread taking the next k when it
/// is done (for jobs whose costs differ widely); the first exception is rethrown here.
void each_on_threads(std::size_t count, const std::function<void(std::size_t)>& job);

/// Pairs of segments: an outer (non-empty) segment and an inner one inside it, each pair as
/// two positions in one list of segments (a summary compares hundreds of thousands of pairs
/// of a few thousand segments). Borrows both lists.
class SegmentPairs {
 public:
  SegmentPairs(std::span<const RowMask* const> segments, std::span<const std::pair<std::size_t, std::size_t>> pairs)
      : segments_(segments), pairs_(pairs) {}
  std::size_t size() const { return pairs_.size(); }
  bool empty() const { return pairs_.empty(); }
  /// Pair q: its outer segment, then its inner one.
  std::pair<const RowMask*, const RowMask*> operator[](std::size_t q) const {
    return {segments_[pairs_[q].first], segments_[pairs_[q].second]};
  }

 private:
  std::span<const RowMask* const> segments_;
  std::span<const std::pair<std::size_t, std::size_t>> pairs_;
};

/// The Hellinger distance and p-value of each pair, with the seeds of the pairs' subsets.
/// With `decided_at`, only whether each p-value is above it is read: a pair stops drawing
/// subsets once that is settled, its p-value then on the same side, and a pair whose inner
/// segment another pair already puts above it answers NaN.
std::vector<std::pair<double, double>> hellinger_pair_batch(const EdaShared& shared, const SegmentPairs& pairs,
                                                            const std::vector<std::uint64_t>& seeds,
                                                            std::optional<double> decided_at);
/// As above, each pair decided at its own level (`levels`, by pair; none: every p-value exact).
std::vector<std::pair<double, double>> hellinger_pair_batch(const EdaShared& shared, const SegmentPairs& pairs,
                                                            const std::vector<std::uint64_t>& seeds,
                                                            std::span<const double> levels);

/// The KS statistic and p-value of each pair; `exact_failed[q]` is set where the exact
/// p-value of pair q failed. With `decided_at`, only whether each p-value is above it is
/// read: a p-value that bounds settle is a bound on the same side (see `ks_of_part`), and
/// the pairs of one inner segment stop at the first above it (the nearest outer segment
/// first), the others answering NaN.
std::vector<std::pair<double, double>> ks_pair_batch(const EdaShared& shared, const SegmentPairs& pairs,
                                                     std::optional<double> decided_at,
                                                     std::vector<std::uint8_t>& exact_failed);
/// As above, each pair decided at its own level (`levels`, by pair; none: every p-value
/// exact), the inner segment against the outer one's rows outside it when `outside`.
std::vector<std::pair<double, double>> ks_pair_batch(const EdaShared& shared, const SegmentPairs& pairs,
                                                     std::span<const double> levels, bool outside,
                                                     std::vector<std::uint8_t>& exact_failed);

/// The significance of one node's Hellinger distance: the share of random subsets of its
/// size at least as far from the whole target.
struct SignificanceJob {
  std::shared_ptr<const EdaShared> shared;
  std::int64_t rows = 0;
  std::uint64_t seed = 0;
  double distance = 0.0;
  std::optional<measures::NullDecision> decision;
  /// Whether the answer is not needed (NaN).
  bool skipped = false;
};

/// The significance of each job, the largest subsets first on several threads.
std::vector<double> run_significance_jobs(const std::vector<SignificanceJob>& jobs);

/// The node a demographic summary may list, as its tests read it.
struct ListedNode {
  std::int64_t rows = 0;
  std::int64_t min_samples = 0;
  double threshold = 0.05;
  std::int64_t selected_among = 1;
};

/// The largest count of subsets at or above a node's distance with which the demographic
/// summary can still list the node: its validity and the test of its chosen split at the
/// tree's `level` (the threshold over the segments tested). -1 when it can list it with none.
std::int64_t listed_up_to(const ListedNode& node, double level);

}  // namespace pellar::core::algorithms::eda
