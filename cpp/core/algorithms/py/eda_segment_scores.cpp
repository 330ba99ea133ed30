/*
 * Scores segments and candidate splits of an EDA tree by how far the target's distribution in a
 * part lies from that in the whole table. Each score takes a native path when the shared settings
 * name a fast metric, and otherwise calls the Python metric. For the Hellinger metric the native
 * paths still draw from NumPy's global random state, in the order the Python calls would, so the
 * order of scoring is part of the result. Its significance may be handed to an active
 * `DeferredSignificances` instead of being computed on the spot.
 */
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/quiet_warnings.hpp"
#include "common/value_text.hpp"
#include "core/algorithms/eda/eda_pair_batch.hpp"
#include "core/algorithms/eda/eda_split_plan.hpp"
#include "core/algorithms/eda/eda_target.hpp"
#include "core/algorithms/eda_sweep.hpp"
#include "core/algorithms/py/eda_tree.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/measures/hellinger.hpp"
#include "core/measures/py/drift_measures.hpp"

namespace pellar::core::algorithms::py::decisiontree {

using namespace nb::literals;

namespace {

nb::object numpy() { return common::py::cached_module("numpy"); }

using measures::kHellingerSubsets;

// The metric's answer for the whole and a part. SciPy's own test, the default metric, warns
// where it switches from the exact p-value to the asymptotic one (the same p-value either
// way); the native scores take the same switch without a word.
nb::object scored(nb::handle metric, nb::handle whole, nb::handle part) {
  if (!is_default_eda_metric(metric)) return metric(whole, part);
  // The guard lives until the metric has returned, so only this call is quietened; other metrics
  // keep their warnings.
  const common::py::QuietWarnings quiet(PyExc_RuntimeWarning, common::py::kKsMethodSwitch);
  return metric(whole, part);
}

}  // namespace

// The mask here counts along the node's own rows, whereas `score_segment` takes one over the whole
// table.
nb::object PellarEdaTree::score_masked_segment(nb::handle masked_segment) {
  const auto [d, p] = metric_pair(scored(distance_metric, table().y, y_mask()[masked_segment]));
  return nb::make_tuple(d, p);
}

nb::object PellarEdaTree::score_segment(nb::handle segment) {
  const RecursiveTable& frame = table();
  const auto [d, p] = metric_pair(scored(distance_metric, frame.y, frame.y_masked(segment)));
  return nb::make_tuple(d, p);
}

nb::object PellarEdaTree::score_pair() {
  // Without a native metric, or for a node with no rows, the metric itself is called and decides
  // what an empty part means.
  if (!shared_ || shared_->fast == EdaFastMetric::kNone || number_of_samples == 0) return score_segment(mask());
  if (shared_->fast == EdaFastMetric::kHellinger) {
    // hellinger_distance(y, y[mask]): the distance, then one draw for the seed of its subsets.
    const double distance = eda::hellinger_of_rows(*shared_, rows(), table().rows);
    // Drawn before the deferral is looked at, so the random state moves on equally whether the
    // significance is computed now or later.
    const auto seed = nb::cast<std::uint64_t>(numpy().attr("random").attr("randint")(0, 2147483647LL));
    if (DeferredSignificances* later = DeferredSignificances::active()) {
      later->add(self(), seed, distance);
      // NaN holds the place of the significance until `DeferredSignificances::finish` writes the
      // real one to the node.
      return nb::make_tuple(distance, std::nan(""));
    }
    measures::NullCount count;
    {
      // The count works on native data alone, so other Python threads may run meanwhile; the lock
      // is back before the tuple is made.
      nb::gil_scoped_release unlocked;
      count = measures::hellinger_null_count(shared_->y_code, static_cast<std::int64_t>(shared_->y_counts.size()),
                                             number_of_samples, kHellingerSubsets, seed, distance);
    }
    return nb::make_tuple(distance, count.share());
  }
  // The built-in test on the node's rows: the statistic and p-value scipy's ks_2samp gives.
  const eda::KsAnswer ks = eda::ks_of_part(shared_->at_or_below, table().rows, eda::sorted_ranks(*shared_, rows()));
  return nb::make_tuple(ks.statistic, ks.pvalue);
}

// The batch methods below use `shared_` without checking it, so this needs to hold before
// `native_pair_batch` is called.
bool PellarEdaTree::native_pairs() const { return shared_ && shared_->fast != EdaFastMetric::kNone; }

std::vector<std::pair<double, double>> PellarEdaTree::native_pair_batch(const eda::SegmentPairs& pairs,
                                                                        std::optional<double> decided_at) {
  // No level becomes an empty span; a given level is repeated for each pair, so 3 pairs decided at
  // 0.01 get {0.01, 0.01, 0.01}.
  if (!decided_at) return native_pair_batch(pairs, std::span<const double>());
  const std::vector<double> levels(pairs.size(), *decided_at);
  return native_pair_batch(pairs, std::span<const double>(levels));
}

std::vector<std::pair<double, double>> PellarEdaTree::native_pair_batch(const eda::SegmentPairs& pairs,
                                                                        std::span<const double> levels) {
  // Leaves before the draw, so an empty batch does not move the random state.
  if (pairs.empty()) return {};
  if (shared_->fast == EdaFastMetric::kHellinger) {
    // One draw per call of hellinger_distance, in the order of the calls.
    nb::object drawn = numpy().attr("ascontiguousarray")(
        numpy().attr("random").attr("randint")(0, 2147483647LL, "size"_a = pairs.size()), "dtype"_a = "int64");
    std::vector<std::uint64_t> seeds;
    for (nb::handle value : drawn) seeds.push_back(nb::cast<std::uint64_t>(value));
    // Declared after `drawn`, so the lock is held again before that Python array is released.
    nb::gil_scoped_release unlocked;
    return eda::hellinger_pair_batch(*shared_, pairs, seeds, levels);
  }
  std::vector<std::uint8_t> exact_failed;
  std::vector<std::pair<double, double>> out;
  {
    nb::gil_scoped_release unlocked;
    out = eda::ks_pair_batch(*shared_, pairs, levels, false, exact_failed);
  }
  return out;
}

// Runs the Kolmogorov-Smirnov batch whatever the fast metric is, with the flag set that
// `native_pair_batch` leaves false. It makes no random draw.
std::vector<std::pair<double, double>> PellarEdaTree::native_ks_pairs(const eda::SegmentPairs& pairs,
                                                                      std::span<const double> levels) {
  std::vector<std::uint8_t> exact_failed;
  std::vector<std::pair<double, double>> out;
  {
    nb::gil_scoped_release unlocked;
    out = eda::ks_pair_batch(*shared_, pairs, levels, true, exact_failed);
  }
  return out;
}

// Gives only the distance of a side from the whole table, leaving out the significance that a
// split's score does not use.
double PellarEdaTree::side_distance(const RowMask& side) {
  const EdaFastMetric fast = shared_ ? shared_->fast : EdaFastMetric::kNone;
  if (fast != EdaFastMetric::kNone) {
    const double distance = eda::side_distance(*shared_, side, table().rows);
    // The full Hellinger call would draw its subsets' seed here; the draw keeps later calls in step.
    if (fast == EdaFastMetric::kHellinger) numpy().attr("random").attr("randint")(0, 2147483647LL);
    return distance;
  }
  // Flags the side's rows by their place among the node's rows. With node rows 2, 5, 9 and side
  // rows 5, 9 the flags become 0, 1, 1.
  std::vector<std::uint8_t> flags(static_cast<std::size_t>(number_of_samples), 0);
  const std::span<const std::int64_t> node_rows = ascending_rows().positions();
  std::size_t at = 0;
  // One forward walk suffices because both lists ascend. The side must be a subset of the node's
  // rows: the inner loop has no other stop.
  for (const std::int64_t row : side.positions()) {
    while (node_rows[at] != row) ++at;
    flags[at] = 1;
  }
  // `nb::bytes` copies the flags, so the NumPy mask does not depend on the local vector.
  nb::object mask = numpy().attr("frombuffer")(nb::bytes(reinterpret_cast<const char*>(flags.data()), flags.size()),
                                               "dtype"_a = "bool");
  return metric_pair(score_masked_segment(mask)).first;
}

double PellarEdaTree::score_sides(const RowMask& left, const RowMask& right, std::int64_t column,
                                  nb::handle split_value) {
  // A refused pair of sides scores 0 before any distance is taken, and so without a random draw.
  if (!eda_sides_scored(left.count(), right.count())) return 0.0;
  const common::py::Logger& log = root_logger();
  const bool debug_on = log.enabled_for(kEdaDebug);
  double distances[2] = {0.0, 0.0};
  for (int k = 0; k < 2; ++k) {
    // Left goes before right; with the Hellinger metric each side takes one draw, so swapping them
    // would swap their seeds.
    distances[k] = side_distance(k == 0 ? left : right);
    if (debug_on) {
      log.debug("Scoring for split at feature " + table().names[static_cast<std::size_t>(column)] + " at value " +
                eda_value_text(split_value) + " is " + common::float_text(distances[k]));
    }
  }
  return eda_split_score(left.count(), right.count(), distances[0], distances[1], min_samples, table().rows);
}

double PellarEdaTree::score_split_categorical(nb::handle split_value, std::int64_t split_col_idx) {
  const auto j = static_cast<std::size_t>(split_col_idx);
  const ConvertedFrame& frame = table().columns[j];
  const TreeColumn& column = frame.native.columns[0];
  // The split value is first turned into the column's own key, since the sides are told apart by
  // keys and not by Python objects.
  const auto [left, right] = eda::category_sides(column, ascending_rows(), frame.key_of(0, split_value));
  return score_sides(left, right, split_col_idx, split_value);
}

double PellarEdaTree::score_split_continuous(nb::handle split_value, std::int64_t split_col_idx) {
  const auto j = static_cast<std::size_t>(split_col_idx);
  const TreeColumn& column = table().columns[j].native.columns[0];
  // Checked before the conversion below, as a threshold has no meaning for a column of texts.
  if (!column.numeric) throw common::TypeMismatch("continuous column " + table().names[j] + " holds texts");
  const double value = nb::cast<double>(nb::float_(split_value));
  // Rows equal to the threshold go left: values 1, 2, 3 split at 2 give {1, 2} and {3}.
  const auto [left, right] = eda::threshold_sides(column, ascending_rows(), value);
  const common::py::Logger& log = root_logger();
  if (log.enabled_for(kEdaDebug)) {
    const std::string v = eda_value_text(split_value);
    log.debug(" <= " + v + " = " + std::to_string(left.count()) + " , > " + v + " = " + std::to_string(right.count()));
  }
  return score_sides(left, right, split_col_idx, split_value);
}

}  // namespace pellar::core::algorithms::py::decisiontree
