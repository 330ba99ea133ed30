#include <algorithm>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/value_text.hpp"
#include "core/algorithms/py/eda_tree.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/algorithms/segment_significance.hpp"

namespace pellar::core::algorithms::py::decisiontree {

using namespace nb::literals;

namespace {

struct Entry {
  std::string name;
  nb::object key;
  nb::object mask;
  double score = 0.0;
  double significance = 0.0;
  RowMask rows;
};

// Whether every row of `subset` is a row of `superset`.
bool is_mask_subset(const RowMask& superset, const RowMask& subset) {
  for (const std::int64_t row : subset.positions()) {
    if (!superset.test(row)) return false;
  }
  return true;
}

}  // namespace

nb::object PellarEdaTree::get_demographic_summary(bool merge_subsegments) {
  nb::dict segments_map = nb::borrow<nb::dict>(self().attr("get_segments")());
  std::vector<Entry> entries;
  for (auto [key, value] : segments_map) {
    nb::tuple triple = common::py::as_tuple(value);
    Entry entry;
    entry.key = nb::borrow(key);
    entry.name = nb::cast<std::string>(nb::str(key));
    entry.mask = triple[0];
    entry.score = nb::cast<double>(nb::float_(triple[1]));
    entry.significance = nb::cast<double>(nb::float_(triple[2]));
    entry.rows = mask_from_object(entry.mask);
    entries.push_back(std::move(entry));
  }
  // A summary row is a finding: it is listed only where its test rejects at the tree's level
  // divided by the number of segments the tree tested and by the number of candidate splits
  // its parent compared when it chose this segment's split (the Bonferroni adjustment of a
  // chosen split). A segment whose p-value is the best of hundreds of candidates is no
  // evidence at the level of one test.
  {
    const std::unordered_map<std::string, std::int64_t> selections = segment_selections(true);
    const double tested = static_cast<double>(std::max<std::int64_t>(segments_tested(), 1));
    std::vector<Entry> beyond_chance;
    for (Entry& entry : entries) {
      const auto at = selections.find(entry.name);
      const std::int64_t among = at == selections.end() ? 1 : at->second;
      if (rejects_chosen_split(entry.significance, threshold / tested, among))
        beyond_chance.push_back(std::move(entry));
    }
    entries = std::move(beyond_chance);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.score > b.score; });
  std::vector<std::size_t> kept(entries.size());
  std::iota(kept.begin(), kept.end(), std::size_t{0});
  if (merge_subsegments) {
    const common::py::Logger& log = root_logger();
    const bool debug_on = log.enabled_for(kEdaDebug);
    std::vector<std::size_t> scan(entries.size());
    std::iota(scan.begin(), scan.end(), std::size_t{0});
    std::stable_sort(scan.begin(), scan.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a].rows.count() > entries[b].rows.count(); });
    std::set<std::size_t> merged;
    const RecursiveTable& frame = table();
    nb::handle y = frame.y;
    const bool indexable =
        nb::isinstance(y, common::py::cached_module("numpy").attr("ndarray")) || nb::hasattr(y, "iloc");
    auto values_of = [&](const Entry& e) {
      return indexable ? nb::object(y[e.mask]) : nb::object(frame.y_array[e.mask]);
    };
    // The pairs to compare, in the order of the scan; the built-in metrics answer them all
    // at once (their draws in that order), any other metric one call after the other.
    std::vector<std::pair<std::size_t, std::size_t>> order;
    bool empty_segment = false;
    for (const std::size_t a : scan) {
      for (const std::size_t b : scan) {
        if (a == b || !is_mask_subset(entries[a].rows, entries[b].rows)) continue;
        order.emplace_back(a, b);
        empty_segment = empty_segment || entries[a].rows.count() == 0 || entries[b].rows.count() == 0;
      }
    }
    std::vector<std::pair<double, double>> answered;
    if (native_pairs() && !empty_segment) {
      std::vector<std::pair<const RowMask*, const RowMask*>> pairs;
      for (const auto& [a, b] : order) pairs.emplace_back(&entries[a].rows, &entries[b].rows);
      // Only whether a pair's p-value is above the threshold decides, unless the debug lines
      // show it.
      answered = native_pair_batch(pairs, debug_on ? std::nullopt : std::optional<double>(threshold));
    }
    std::size_t next = 0;
    for (const std::size_t a : scan) {
      if (debug_on) log.debug("Checking for subsets of |" + entries[a].name + "|");
      for (const std::size_t b : scan) {
        if (a == b || !is_mask_subset(entries[a].rows, entries[b].rows)) continue;
        const std::size_t at = next++;
        const auto [distance, p] = at < answered.size()
                                       ? answered[at]
                                       : metric_pair(distance_metric(values_of(entries[a]), values_of(entries[b])));
        if (debug_on) {
          log.debug("|" + entries[b].name + "| is " + common::float_text(distance) + " away from |" + entries[a].name +
                    "| with significance " + common::float_text(p) + ".");
        }
        if (p > threshold) merged.insert(b);
      }
    }
    kept.clear();
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (merged.count(k) == 0) kept.push_back(k);
    }
  }
  nb::list names, sizes, distances, pvalues, masks;
  for (const std::size_t k : kept) {
    names.append(entries[k].key);
    sizes.append(entries[k].rows.count());
    distances.append(entries[k].score);
    pvalues.append(entries[k].significance);
    masks.append(entries[k].mask);
  }
  nb::object pandas = common::py::cached_module("pandas");
  nb::object numpy = common::py::cached_module("numpy");
  nb::dict columns;
  columns["segment"] = pandas.attr("Series")(names, "dtype"_a = "object");
  columns["sample_size"] =
      pandas.attr("Series")(names.size() ? nb::object(sizes) : nb::object(nb::list()), "dtype"_a = "int64");
  columns["distance"] = pandas.attr("Series")(distances, "dtype"_a = "float64");
  columns["pvalue"] = pandas.attr("Series")(pvalues, "dtype"_a = "float64");
  nb::object mask_column = numpy.attr("empty")(nb::len(masks), "dtype"_a = "object");
  for (std::size_t k = 0; k < nb::len(masks); ++k) mask_column[nb::int_(k)] = masks[k];
  columns["segment_mask"] = pandas.attr("Series")(mask_column, "dtype"_a = "object");
  return pandas.attr("DataFrame")(columns);
}

}  // namespace pellar::core::algorithms::py::decisiontree
