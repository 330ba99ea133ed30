#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/value_text.hpp"
#include "common/parallel.hpp"
#include "core/algorithms/eda_sweep.hpp"
#include "core/algorithms/ks_sweep.hpp"
#include "core/algorithms/split_sweep.hpp"
#include "core/algorithms/py/eda_tree.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "core/measures/hellinger.hpp"
#include "core/measures/ks_distribution.hpp"
#include "core/measures/ks_exact.hpp"
#include "core/measures/py/drift_measures.hpp"

namespace pellar::core::algorithms::py::decisiontree {

using namespace nb::literals;

namespace {

nb::object numpy() { return common::py::cached_module("numpy"); }

using measures::kHellingerSubsets;

// ks_2samp(whole, part) for a part of the whole given by the ascending ranks of its values,
// the whole by how many of its n values lie at or below each rank.
std::pair<double, double> ks_of_part(std::span<const std::int64_t> at_or_below, std::int64_t n,
                                     std::span<const std::int64_t> ranks) {
  const auto k = static_cast<std::int64_t>(ranks.size());
  const WholeKs ks = ks_statistic_against_whole(at_or_below, n, ranks);
  std::optional<double> p;
  if (std::max(n, k) <= measures::kKsExactMaxSize) {
    p = measures::ks_exact_pvalue(n, k, measures::ks_lattice_distance(ks.largest, ks.smallest, n, k));
    if (!p) {
      measures::py::warn_exact_ks_unsuccessful();
    }
  }
  return {ks.statistic, p ? *p : measures::ks_asymptotic_pvalue(ks.statistic, n, k)};
}
}  // namespace

nb::object PellarEdaTree::score_masked_segment(nb::handle masked_segment) {
  const auto [d, p] = metric_pair(distance_metric(table().y, y_mask()[masked_segment]));
  return nb::make_tuple(d, p);
}

nb::object PellarEdaTree::score_segment(nb::handle segment) {
  const RecursiveTable& frame = table();
  nb::handle y = frame.y;
  const bool indexable = nb::isinstance(y, numpy().attr("ndarray")) || nb::hasattr(y, "iloc");
  nb::object part = indexable ? nb::object(y[segment]) : nb::object(frame.y_array[segment]);
  const auto [d, p] = metric_pair(distance_metric(y, part));
  return nb::make_tuple(d, p);
}

nb::object PellarEdaTree::score_pair() {
  if (!shared_ || shared_->fast == EdaFastMetric::kNone || number_of_samples == 0) return score_segment(mask());
  if (shared_->fast == EdaFastMetric::kHellinger) {
    // hellinger_distance(y, y[mask]): the distance, then one draw for the seed of its subsets.
    std::vector<std::int64_t> counts(shared_->y_counts.size(), 0);
    for (const std::int64_t row : rows().positions())
      ++counts[static_cast<std::size_t>(shared_->y_code[static_cast<std::size_t>(row)])];
    const double distance = measures::hellinger_from_counts(shared_->y_counts, table().rows, counts, number_of_samples);
    const auto seed = nb::cast<std::uint64_t>(numpy().attr("random").attr("randint")(0, 2147483647LL));
    if (DeferredSignificances* later = DeferredSignificances::active()) {
      later->add(self(), seed, distance);
      return nb::make_tuple(distance, std::nan(""));
    }
    measures::NullCount count;
    {
      nb::gil_scoped_release unlocked;
      count = measures::hellinger_null_count(shared_->y_code, static_cast<std::int64_t>(shared_->y_counts.size()),
                                             number_of_samples, kHellingerSubsets, seed, distance);
    }
    return nb::make_tuple(distance, count.share());
  }
  // The built-in test on the node's rows: the statistic and p-value scipy's ks_2samp gives.
  std::vector<std::int64_t> ranks;
  ranks.reserve(static_cast<std::size_t>(number_of_samples));
  for (const std::int64_t row : rows().positions()) ranks.push_back(shared_->y_rank[static_cast<std::size_t>(row)]);
  std::sort(ranks.begin(), ranks.end());
  const auto [statistic, pvalue] = ks_of_part(shared_->at_or_below, table().rows, ranks);
  return nb::make_tuple(statistic, pvalue);
}

bool PellarEdaTree::native_pairs() const { return shared_ && shared_->fast != EdaFastMetric::kNone; }

namespace {

// ks_2samp(y[outer], y[inner]) with the outer segment as the whole; `warn` is set where the
// exact computation was unsuccessful and the asymptotic p-value stands in.
std::pair<double, double> ks_pair(const EdaShared& shared, const RowMask& outer, const RowMask& inner, bool& warn) {
  const std::int64_t n = outer.count();
  const std::int64_t k = inner.count();
  std::vector<std::int64_t> at_or_below(shared.at_or_below.size(), 0);
  for (const std::int64_t row : outer.positions())
    ++at_or_below[static_cast<std::size_t>(shared.y_rank[static_cast<std::size_t>(row)])];
  for (std::size_t r = 1; r < at_or_below.size(); ++r) at_or_below[r] += at_or_below[r - 1];
  std::vector<std::int64_t> ranks;
  ranks.reserve(static_cast<std::size_t>(k));
  for (const std::int64_t row : inner.positions()) ranks.push_back(shared.y_rank[static_cast<std::size_t>(row)]);
  std::sort(ranks.begin(), ranks.end());
  const WholeKs ks = ks_statistic_against_whole(at_or_below, n, ranks);
  if (std::max(n, k) <= measures::kKsExactMaxSize) {
    const std::optional<double> p =
        measures::ks_exact_pvalue(n, k, measures::ks_lattice_distance(ks.largest, ks.smallest, n, k));
    if (p) return {ks.statistic, *p};
    warn = true;
  }
  return {ks.statistic, measures::ks_asymptotic_pvalue(ks.statistic, n, k)};
}

// The pairs' indices grouped by their inner segment (in order of first appearance), each
// group's pairs from the smallest outer segment up: the nearest container is the likeliest
// to find the inner segment no different.
std::vector<std::vector<std::size_t>> by_inner_segment(
    const std::vector<std::pair<const RowMask*, const RowMask*>>& pairs) {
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

std::vector<std::pair<double, double>> PellarEdaTree::native_pair_batch(
    const std::vector<std::pair<const RowMask*, const RowMask*>>& pairs, std::optional<double> decided_at) {
  if (pairs.empty()) return {};
  if (shared_->fast == EdaFastMetric::kHellinger) {
    // One draw per call of hellinger_distance, in the order of the calls.
    nb::object drawn = numpy().attr("ascontiguousarray")(
        numpy().attr("random").attr("randint")(0, 2147483647LL, "size"_a = pairs.size()), "dtype"_a = "int64");
    std::vector<std::uint64_t> seeds;
    for (nb::handle value : drawn) seeds.push_back(nb::cast<std::uint64_t>(value));
    nb::gil_scoped_release unlocked;
    return hellinger_pair_batch(*shared_, pairs, seeds, decided_at);
  }
  std::vector<std::pair<double, double>> out(pairs.size());
  std::unique_ptr<bool[]> warned(new bool[pairs.size()]());
  const EdaShared& shared = *shared_;
  {
    nb::gil_scoped_release unlocked;
    if (decided_at) {
      // A group stops at its first pair above the level: that settles its inner segment, and
      // its other pairs answer NaN.
      const std::vector<std::vector<std::size_t>> groups = by_inner_segment(pairs);
      each_on_threads(groups.size(), [&](std::size_t g) {
        bool settled = false;
        for (const std::size_t q : groups[g]) {
          if (settled) {
            out[q] = {std::nan(""), std::nan("")};
            continue;
          }
          out[q] = ks_pair(shared, *pairs[q].first, *pairs[q].second, warned[q]);
          settled = out[q].second > *decided_at;
        }
      });
    } else {
      each_on_threads(pairs.size(),
                      [&](std::size_t q) { out[q] = ks_pair(shared, *pairs[q].first, *pairs[q].second, warned[q]); });
    }
  }
  for (std::size_t q = 0; q < pairs.size(); ++q) {
    if (warned[q]) measures::py::warn_exact_ks_unsuccessful();
  }
  return out;
}

double PellarEdaTree::side_distance(const RowMask& side) {
  const EdaFastMetric fast = shared_ ? shared_->fast : EdaFastMetric::kNone;
  if (fast == EdaFastMetric::kKs) {
    std::vector<std::int64_t> ranks;
    ranks.reserve(static_cast<std::size_t>(side.count()));
    for (const std::int64_t row : side.positions()) ranks.push_back(shared_->y_rank[static_cast<std::size_t>(row)]);
    std::sort(ranks.begin(), ranks.end());
    return ks_statistic_against_whole(shared_->at_or_below, table().rows, ranks).statistic;
  }
  if (fast == EdaFastMetric::kHellinger) {
    std::vector<std::int64_t> counts(shared_->y_counts.size(), 0);
    for (const std::int64_t row : side.positions())
      ++counts[static_cast<std::size_t>(shared_->y_code[static_cast<std::size_t>(row)])];
    const double distance = measures::hellinger_from_counts(shared_->y_counts, table().rows, counts, side.count());
    // The full call would draw its subsets' seed here; the draw keeps later calls in step.
    numpy().attr("random").attr("randint")(0, 2147483647LL);
    return distance;
  }
  std::vector<std::uint8_t> flags(static_cast<std::size_t>(number_of_samples), 0);
  const std::vector<std::int64_t>& node_rows = rows().positions();
  std::size_t at = 0;
  for (const std::int64_t row : side.positions()) {
    while (node_rows[at] != row) ++at;
    flags[at] = 1;
  }
  nb::object mask = numpy().attr("frombuffer")(nb::bytes(reinterpret_cast<const char*>(flags.data()), flags.size()),
                                               "dtype"_a = "bool");
  return metric_pair(score_masked_segment(mask)).first;
}

double PellarEdaTree::score_sides(const RowMask& left, const RowMask& right, std::int64_t column,
                                  nb::handle split_value) {
  if (right.count() < 2 || left.count() < 2) return 0.0;
  const common::py::Logger& log = root_logger();
  const bool debug_on = log.enabled_for(kEdaDebug);
  double split_score = 0.0;
  for (const RowMask* side : {&left, &right}) {
    const double distance = side_distance(*side);
    if (debug_on) {
      log.debug("Scoring for split at feature " + table().names[static_cast<std::size_t>(column)] + " at value " +
                eda_value_text(split_value) + " is " + common::float_text(distance));
    }
    split_score = split_score > distance ? split_score : distance;
  }
  return split_score;
}

double PellarEdaTree::score_split_categorical(nb::handle split_value, std::int64_t split_col_idx) {
  const auto j = static_cast<std::size_t>(split_col_idx);
  const ConvertedFrame& frame = table().columns[j];
  const TreeColumn& column = frame.native.columns[0];
  const double key = frame.key_of(0, split_value);
  const bool none = TreeColumn::is_missing(key);
  const RowMask left = rows().filter([&](std::int64_t row) { return !none && column.key(row) == key; });
  const RowMask right = rows().filter([&](std::int64_t row) { return none || column.key(row) != key; });
  return score_sides(left, right, split_col_idx, split_value);
}

double PellarEdaTree::score_split_continuous(nb::handle split_value, std::int64_t split_col_idx) {
  const auto j = static_cast<std::size_t>(split_col_idx);
  const TreeColumn& column = table().columns[j].native.columns[0];
  if (!column.numeric) throw common::TypeMismatch("continuous column " + table().names[j] + " holds texts");
  const double value = nb::cast<double>(nb::float_(split_value));
  const RowMask left =
      rows().filter([&](std::int64_t row) { return column.values[static_cast<std::size_t>(row)] <= value; });
  const RowMask right =
      rows().filter([&](std::int64_t row) { return column.values[static_cast<std::size_t>(row)] > value; });
  const common::py::Logger& log = root_logger();
  if (log.enabled_for(kEdaDebug)) {
    const std::string v = eda_value_text(split_value);
    log.debug(" <= " + v + " = " + std::to_string(left.count()) + " , > " + v + " = " + std::to_string(right.count()));
  }
  return score_sides(left, right, split_col_idx, split_value);
}

}  // namespace pellar::core::algorithms::py::decisiontree
