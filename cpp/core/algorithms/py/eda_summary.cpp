#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/value_text.hpp"
#include "core/algorithms/eda/eda_summary_plan.hpp"
#include "core/algorithms/eda/eda_target.hpp"
#include "core/algorithms/segment_significance.hpp"
#include "core/algorithms/py/eda_tree.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/algorithms/trees/category_ids.hpp"
#include "core/measures/hellinger.hpp"

namespace pellar::core::algorithms::py::decisiontree {

using namespace nb::literals;

namespace {

// A valid segment of the tree: its key (as the listing gives it, or else made from `name`
// for the segments the summary lists), its mask as the tree answers it (made only for the
// segments the summary lists, when the tree's own listing is read), and its rows.
struct Entry {
  nb::object key;
  std::string name;
  nb::object mask;
  std::shared_ptr<const RowMask> rows;
  nb::object node;
};

// The rows of `outer` outside `inner` (a segment inside it), ascending.
RowMask rows_outside(const RowMask& outer, const RowMask& inner) {
  const PackedRows inside = inner.bits();
  return outer.filter([&](std::int64_t row) { return !inside.test(row); });
}

}  // namespace

nb::object PellarEdaTree::get_demographic_summary(bool merge_subsegments) {
  std::vector<Entry> found;
  std::vector<eda::SummarySegment> tests;
  // The keys of the tree's own listing, each held once, here: most valid segments are not
  // listed, and a listed one takes its name from here.
  std::unordered_map<std::string, std::size_t> at_key;
  if (python_overrides(hook::get_segments)) {
    nb::dict segments_map = nb::borrow<nb::dict>(self().attr("get_segments")());
    for (auto [key, value] : segments_map) {
      nb::tuple triple = common::py::as_tuple(value);
      Entry entry{nb::borrow(key), nb::cast<std::string>(nb::str(key)), triple[0], nullptr, nb::object()};
      tests.push_back({nb::cast<double>(nb::float_(triple[1])), nb::cast<double>(nb::float_(triple[2])), 1});
      entry.rows = std::make_shared<const RowMask>(mask_from_object(entry.mask));
      found.push_back(std::move(entry));
    }
    const std::unordered_map<std::string, std::int64_t> selections = segment_selections(true);
    for (std::size_t k = 0; k < found.size(); ++k) {
      const auto at = selections.find(found[k].name);
      if (at != selections.end()) tests[k].selected_among = at->second;
    }
  } else {
    // The tree's own listing, read off its nodes: each segment's rows are the node's, and its
    // mask is made only if the summary lists it. A key met again takes the later node in the
    // earlier place, as the listing's dictionary would. A listed segment's key and name are
    // made when it is listed.
    for_each_segment(self(), true, [&](const std::string& key, EdaTreeBase& node) {
      Entry entry{nb::object(), std::string(), nb::object(), node.shared_rows(), nb::borrow(node.self())};
      const eda::SummarySegment test{node.score, node.significance, node.selected_among};
      const auto [place, added] = at_key.emplace(key, found.size());
      if (added) {
        found.push_back(std::move(entry));
        tests.push_back(test);
      } else {
        found[place->second] = std::move(entry);
        tests[place->second] = test;
      }
    });
  }
  const double tested = static_cast<double>(std::max<std::int64_t>(segments_tested(), 1));
  std::vector<Entry> entries;
  std::vector<eda::SummarySegment> listed;
  const double level = threshold / tested;
  // A categorical target (the built-in Hellinger metric's, or texts): a significance of 0 is
  // a permutation count of none among its subsets, which says only that the p-value is under
  // their resolution, not under the far smaller level of a segment chosen as the best of many
  // candidates. Such a segment is listed where the chi-square test of its categories against
  // every other row rejects at that level. The metric decides, not the class: a subclass
  // scores its nodes through the hooks, with the same significances.
  const EdaShared* categories = nullptr;
  EdaShared coded;
  const TreeColumn& y = table().y_values.native.columns[0];
  if (shared_ && shared_->fast == EdaFastMetric::kHellinger) {
    categories = shared_.get();
  } else if (!y.numeric || distance_metric.is(common::py::held_object(measures::kHellingerDistanceKey))) {
    trees::FirstAppearanceCodes y_codes = trees::first_appearance_codes(y);
    eda::set_hellinger_target(coded, std::move(y_codes.codes), y_codes.count);
    categories = &coded;
  }
  std::vector<const std::string*> names_at(at_key.empty() ? 0 : found.size());
  for (const auto& [key, k] : at_key) names_at[k] = &key;
  for (const std::size_t k : eda::beyond_chance(tests, level)) {
    if (!names_at.empty()) found[k].name = *names_at[k];
    if (categories != nullptr && tests[k].significance == 0.0 &&
        !rejects_chosen_split(eda::category_homogeneity_pvalue(*categories, *found[k].rows), level,
                              tests[k].selected_among)) {
      continue;
    }
    entries.push_back(std::move(found[k]));
    listed.push_back(tests[k]);
  }
  // The segments not listed, and their keys, go before the pairs are compared.
  std::vector<Entry>().swap(found);
  std::vector<eda::SummarySegment>().swap(tests);
  std::vector<const std::string*>().swap(names_at);
  std::unordered_map<std::string, std::size_t>().swap(at_key);
  std::vector<std::size_t> kept(entries.size());
  std::iota(kept.begin(), kept.end(), std::size_t{0});
  if (merge_subsegments) {
    const common::py::Logger& log = root_logger();
    const bool debug_on = log.enabled_for(kEdaDebug);
    const RecursiveTable& frame = table();
    auto values_of = [&](Entry& e) {
      if (!e.mask.is_valid()) e.mask = as_eda(e.node).listed_mask();
      return frame.y_masked(e.mask);
    };
    // The pairs to compare, in the order of the scan. An inner segment that the metric finds
    // no different from its container merges into it. One that it does find different stays
    // apart only when the difference is beyond its choice: it was chosen below its container
    // as the best of many candidate splits, so it must differ at the level of that choice
    // (`merge_level`), as a listed segment must. Under the KS test that second test compares
    // the inner segment with the container's rows outside it (the exchangeability of the two
    // is what "a random part of its container" means; a segment that is most of its container
    // shares most of its sample with it); under any other metric it reads the metric's own
    // p-value, where a categorical target's permutation count of none among its subsets says
    // only that the p-value is under their resolution and the chi-square test of the inner
    // segment's categories against the container's other rows decides. The built-in metrics
    // answer all pairs at once (their draws in the order of the calls), any other metric one
    // call after the other.
    std::vector<const RowMask*> masks;
    for (const Entry& entry : entries) masks.push_back(entry.rows.get());
    const eda::SubsetPairs compared = eda::subset_pairs(masks);
    std::vector<double> levels;
    levels.reserve(compared.pairs.size());
    for (const auto& [a, b] : compared.pairs) levels.push_back(eda::merge_level(listed[a], listed[b], level));
    const bool ks_metric = is_default_eda_metric(distance_metric);
    std::vector<std::pair<double, double>> answered;
    std::vector<std::pair<double, double>> outside;
    if (native_pairs() && !compared.empty_segment) {
      const eda::SegmentPairs pairs(masks, compared.pairs);
      // Only whether a pair's p-value is above its level decides, unless the debug lines show it.
      if (shared_->fast == EdaFastMetric::kKs) {
        answered = native_pair_batch(pairs, debug_on ? std::nullopt : std::optional<double>(threshold));
        outside = native_ks_pairs(pairs, debug_on ? std::span<const double>() : std::span<const double>(levels));
      } else {
        answered = native_pair_batch(pairs, debug_on ? std::span<const double>() : std::span<const double>(levels));
      }
    }
    std::vector<double> pvalues;
    pvalues.reserve(compared.pairs.size());
    std::size_t next = 0;
    for (const std::size_t a : compared.scan) {
      if (debug_on) log.debug("Checking for subsets of |" + entries[a].name + "|");
      for (; next < compared.pairs.size() && compared.pairs[next].first == a; ++next) {
        const std::size_t b = compared.pairs[next].second;
        const RowMask& outer = *entries[a].rows;
        const RowMask& inner = *entries[b].rows;
        const auto [distance, p] = next < answered.size()
                                       ? answered[next]
                                       : metric_pair(distance_metric(values_of(entries[a]), values_of(entries[b])));
        if (debug_on) {
          log.debug("|" + entries[b].name + "| is " + common::float_text(distance) + " away from |" + entries[a].name +
                    "| with significance " + common::float_text(p) + ".");
        }
        double chosen = p;
        if (next < outside.size()) {
          chosen = outside[next].second;
        } else if (ks_metric) {
          // The two hold the same rows when none is outside: nothing tells them apart.
          chosen = outer.count() == inner.count()
                       ? 1.0
                       : metric_pair(distance_metric(frame.y_masked(bool_array(rows_outside(outer, inner))),
                                                     values_of(entries[b])))
                             .second;
        } else if (categories != nullptr && p == 0.0 && outer.count() > inner.count()) {
          chosen = eda::category_pair_outside(*categories, outer, inner).second;
        }
        // Merged when the metric finds the two alike, or when the difference is within chance
        // at the level of the inner segment's choice.
        pvalues.push_back(p > threshold ? std::numeric_limits<double>::infinity() : chosen);
      }
    }
    kept = eda::kept_after_merge(entries.size(), compared, pvalues, levels);
  }
  nb::list names, sizes, distances, pvalues, masks;
  for (const std::size_t k : kept) {
    names.append(entries[k].key.is_valid() ? entries[k].key : nb::str(entries[k].name.data(), entries[k].name.size()));
    sizes.append(entries[k].rows->count());
    distances.append(listed[k].score);
    pvalues.append(listed[k].significance);
    masks.append(entries[k].mask.is_valid() ? entries[k].mask : as_eda(entries[k].node).listed_mask());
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
