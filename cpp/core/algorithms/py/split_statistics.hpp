#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/algorithms/confusion_counts.hpp"
#include "core/algorithms/trees/candidate_questions.hpp"

namespace pellar::core::algorithms::py {

// A data backend whose every question is a job of its own (Spark) may answer the questions a
// dataset tree asks about all split candidates of a node at once: the tree then scores its
// candidates through its usual hooks, and each hook finds the answer it would have asked for
// already known. The tree's nodes, scores and order of comparisons are unchanged.

/// What a drift tree asks about one side of a candidate split, on both datasets: its rows, and
/// the shares the default histogram handler gives its score feature's values there.
struct DriftSideShares {
  std::int64_t base_rows = 0;
  std::int64_t comparison_rows = 0;
  nb::object base_shares;        ///< the handler's first share list (none when not counted)
  nb::object comparison_shares;  ///< and its second
};

/// The sides of a node's candidates of a drift tree: their conditions over `segment` of both
/// datasets, the score feature, whether it is categorical and the histogram's number of
/// buckets (none: its default).
struct DriftSidesRequest {
  nb::handle base;
  nb::handle comparison;
  nb::handle segment;
  std::string score_feature;
  bool categorical = false;
  nb::handle number_of_bins;
  std::vector<std::string> conditions;

  /// Whether `other` asks over the same rows: the same two datasets and the same segment.
  bool same_rows(const DriftSidesRequest& other) const {
    return base.is(other.base) && comparison.is(other.comparison) && segment.is(other.segment);
  }
};

/// What a drift tree measured by the Kolmogorov-Smirnov test asks about one side of a
/// candidate split: its rows in both datasets, and the test's p-value over the side's values
/// as the backend's `ks_2samp` handler gives it (NaN where a dataset holds no present value).
struct DriftSideTest {
  std::int64_t base_rows = 0;
  std::int64_t comparison_rows = 0;
  double p_value = 0.0;
};

/// How a backend cuts a date-time feature of a node: whether its rows hold one value only, and
/// else its quantiles at the fractions asked (nanoseconds of the wall-clock instants, as a
/// pandas dataset of the rows gives them).
struct InstantCuts {
  bool identical = false;
  std::vector<std::int64_t> nanoseconds;
};

/// A date-time feature of one node, over the rows of its `condition`, cut at the quantile
/// `fractions`.
struct InstantQuestion {
  std::string condition;
  std::string feature;
  std::vector<double> fractions;
};

/// What a metric tree asks about one side of a candidate split of a prediction cache: its rows
/// (for a true rate, those labelled with its outcome) and, among them, the rows counted a hit.
/// For the group difference of a rate, `rows` and `hits` are the side's privileged rows and the
/// other two its unprivileged rows.
struct SideHits {
  std::int64_t rows = 0;
  std::int64_t hits = 0;
  std::int64_t unprivileged_rows = 0;
  std::int64_t unprivileged_hits = 0;
};

/// A built-in rate a metric tree scores each side with, as the handler `name` of the metric
/// family `family` computes it for one side: hits over the side's rows, where the true rates
/// count the rows labelled `outcome` only and the selection rate's hits are the rows predicted
/// `outcome` (None for accuracy).
struct SideRate {
  CountedRate rate = CountedRate::kAccuracy;
  const char* family = nullptr;
  const char* name = nullptr;
  nb::handle outcome;
  /// For the rate's group difference (privileged minus unprivileged, as the difference handler
  /// computes it): the members of each group in the protected column; invalid for the rate alone.
  nb::handle privileged;
  nb::handle unprivileged;
  bool by_groups() const { return privileged.is_valid(); }
};

/// What a node's candidate sides ask of a backend at once: the rows of each of `row_conditions`
/// over `segment` of `dataset`, and the rows and hits of `rate` for each of `hit_conditions`
/// over the prediction cache `cache` (none asked without a rate).
struct SidesQuestion {
  nb::handle dataset;
  nb::handle segment;
  std::vector<std::string> row_conditions;
  nb::handle cache;
  const SideRate* rate = nullptr;
  std::vector<std::string> hit_conditions;
};

/// The answers, in the order of the conditions asked.
struct SidesAnswer {
  std::vector<std::int64_t> rows;
  std::vector<SideHits> hits;
};

using trees::CandidateFeature;
using trees::CandidateNode;

/// What the dataset answers about one feature of a node: a categorical feature's categories
/// (what `get_feature_categories` answers), a continuous one's `all_identical` and, where asked,
/// its `quantiles` (none when not asked).
struct FeatureCandidatesAnswer {
  nb::object categories;
  bool identical = false;
  nb::object quantiles;
  /// For a node cut at no quantile: its median and greatest value, as the dataset's `median`
  /// and `feature_max` answer them (invalid: not answered).
  nb::object median;
  nb::object maximum;
};

struct SplitStatistics {
  /// Whether the backend counts the rows of many conditions of `dataset` at once.
  bool (*claims_counts)(nb::handle dataset) = nullptr;
  /// The rows of each condition over `segment` of `dataset` (what its `filter_count` answers),
  /// in order, for all of a node's conditions at once (the backend splits them into jobs of a
  /// bounded size); empty when the backend cannot answer.
  std::vector<std::int64_t> (*count_conditions)(nb::handle dataset, nb::handle segment,
                                                const std::vector<std::string>& conditions) = nullptr;
  /// Whether the backend answers for these datasets with the histogram handler it replaces.
  bool (*claims_drift)(nb::handle base, nb::handle comparison) = nullptr;
  /// One answer per condition, in order, for all of a node's sides at once (the backend
  /// splits them into jobs of a bounded size); empty when the backend cannot answer (the
  /// hooks then ask the datasets themselves, and meet any fault there).
  std::vector<DriftSideShares> (*drift_sides)(const DriftSidesRequest& request) = nullptr;
  /// Whether `feature` of `dataset` holds date-times on the backend.
  bool (*claims_instants)(nb::handle dataset, const std::string& feature) = nullptr;
  /// The cuts of `feature` over the rows of `condition` in `segment` of `dataset` at the
  /// quantile `fractions`; none when the backend cannot answer, or the dataset's class replaces
  /// a question the cuts answer (the dataset is then asked).
  std::optional<InstantCuts> (*instant_cuts)(nb::handle dataset, nb::handle segment, const std::string& condition,
                                             const std::string& feature,
                                             const std::vector<double>& fractions) = nullptr;
  /// The cuts of each of `questions` over `segment` of `dataset`, in order, all of them in the
  /// same jobs; empty when the backend cannot answer them all, or the dataset's class replaces a
  /// question the cuts answer (each is then asked alone).
  std::vector<InstantCuts> (*nodes_instant_cuts)(nb::handle dataset, nb::handle segment,
                                                 const std::vector<InstantQuestion>& questions) = nullptr;
  /// The present instants (nanoseconds) of `feature` over the rows of `condition` in `segment`
  /// of `dataset`, in the rows' order, as a pandas frame of the rows holds them; none when the
  /// backend cannot answer, or the dataset's class replaces a question they answer.
  std::optional<std::vector<std::int64_t>> (*node_instants)(nb::handle dataset, nb::handle segment,
                                                            const std::string& condition,
                                                            const std::string& feature) = nullptr;
  /// Whether the backend counts the rows and hits of `rate` for many conditions of the
  /// prediction cache `cache` at once, as its handler of that rate counts them for one.
  bool (*claims_hits)(nb::handle cache, const SideRate& rate) = nullptr;
  /// One answer per condition over the rows of `cache`, in order, for all of a node's sides at
  /// once (the backend splits them into jobs of a bounded size); empty when the backend cannot
  /// answer (the tree then asks the metric itself).
  std::vector<SideHits> (*count_hits)(nb::handle cache, const SideRate& rate,
                                      const std::vector<std::string>& conditions) = nullptr;
  /// The rows and hits a node's sides ask (what `count_conditions` and `count_hits` answer,
  /// for a dataset and a cache each claimed), all in one job; none when the backend cannot
  /// answer (the tree then asks each question apart).
  std::optional<SidesAnswer> (*count_sides)(const SidesQuestion& question) = nullptr;
  /// The answers of several `count_sides` questions (the sides of several trees' nodes), in
  /// order, in the same jobs; an answer left none is not answered (its tree asks it alone).
  std::vector<std::optional<SidesAnswer>> (*count_sides_together)(const std::vector<SidesQuestion>& questions) =
      nullptr;
  /// Whether the backend answers a dataset's questions about the candidates of many nodes at
  /// once.
  bool (*claims_candidates)(nb::handle dataset) = nullptr;
  /// Per node, in order, the answers about each of `features` over the node's rows in `segment`
  /// of `dataset`, all nodes in one job; empty when the backend cannot answer (the dataset is
  /// then asked, and meets any fault there).
  std::vector<std::vector<FeatureCandidatesAnswer>> (*node_candidates)(
      nb::handle dataset, nb::handle segment, const std::vector<CandidateNode>& nodes,
      const std::vector<CandidateFeature>& features) = nullptr;
  /// Whether the backend tests the sides of these datasets with the `ks_2samp` handler it
  /// registered.
  bool (*claims_ks)(nb::handle base, nb::handle comparison) = nullptr;
  /// One answer per condition of a numeric score feature, in order, for all of a node's sides
  /// at once; empty when the backend cannot answer (the hooks then ask the datasets).
  std::vector<DriftSideTest> (*ks_sides)(const DriftSidesRequest& request) = nullptr;
  /// The answers of several `drift_sides` questions (each the sides of one tree's nodes), in
  /// order, in the same jobs; an answer left empty is not answered (its tree asks it alone).
  std::vector<std::vector<DriftSideShares>> (*drift_sides_together)(const std::vector<DriftSidesRequest>& requests) =
      nullptr;
  /// The same of several `ks_sides` questions.
  std::vector<std::vector<DriftSideTest>> (*ks_sides_together)(const std::vector<DriftSidesRequest>& requests) =
      nullptr;
};

/// Installed by a backend when its package is imported.
void set_split_statistics(SplitStatistics statistics);
const SplitStatistics& split_statistics();

}  // namespace pellar::core::algorithms::py
