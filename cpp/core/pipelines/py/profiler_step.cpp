/*
 * Describes each feature of a dataset by one statistic, overall and per segment, and stores the
 * result as two frames with their JSON. `init` keeps the settings; `run` measures the columns
 * through `measure_profile`, turns the measurements into rows and tables, and has `profile_frame`
 * build the full and the top frame from those same tables. The segments' bias differences are read
 * from the store, so they take part only if they were written there before this step runs. The
 * default mean is computed without the interpreter lock, while a custom statistic is called in
 * Python.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/known_names.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "core/pipelines/bias_statistics.hpp"
#include "core/pipelines/profile_statistics.hpp"
#include "core/pipelines/py/bias_split.hpp"
#include "core/pipelines/py/bias_steps.hpp"
#include "core/pipelines/py/bias_tables.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/protected_stats_internal.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

nb::handle numpy() { return common::py::cached_module("numpy"); }

// Goes through Python's own float conversion, so numpy scalars are accepted and a value that
// cannot be converted raises.
double real(nb::handle value) { return nb::cast<double>(nb::float_(value)); }

// The profile's statistics with the segments' labels and the (segment, feature) pairs
// without an entropy.
struct MeasuredProfile : ProfileStatistics {
  nb::list labels;
  nb::list failed;
};

// The order of the labels fixes the segment index: position s in `segments` and in each feature's
// `statistic` belongs to `labels[s]`, and `run` numbers the labels in that same order.
MeasuredProfile measure_profile(BiasSplit& split, nb::handle masks, nb::handle metric, nb::handle log) {
  MeasuredProfile out;
  out.labels = current_segment_labels(masks, split.rows(), log);
  for (nb::handle label : out.labels) out.segments.push_back(split.positions(masks[label]));
  const std::size_t features = split.feature_count();
  const std::size_t segment_count = out.segments.size();
  // Compared by identity, so only numpy's own `mean` object takes the native path; a lambda that
  // computes the same mean is called from Python.
  const bool native_mean = metric.is(numpy().attr("mean"));
  out.reset(features);
  std::vector<char> native(features, 0);
  std::vector<std::span<const double>> numbers(features);
  // The number spans are gathered while the interpreter lock is still held, because
  // `profile_means` runs without it and must not touch Python objects.
  for (std::size_t f = 0; f < features; ++f) {
    native[f] = native_mean && split.numeric(f) ? 1 : 0;
    if (native[f] != 0) numbers[f] = split.numbers(f);
  }
  {
    // The mean of a numeric feature is taken natively, without the interpreter; any other
    // statistic, or a feature that is not numeric, is the step's own callable's.
    nb::gil_scoped_release release;
    profile_means(out, numbers, native, split.rows());
  }
  // The mean describes numbers only: under the default statistic a column of texts or dates
  // is left out of the profile (and named), rather than ending the run.
  std::vector<std::string> left_out;
  for (std::size_t f = 0; f < features; ++f) {
    if (native_mean && !split.numeric(f)) {
      out.profiled[f] = 0;
      left_out.push_back(common::py::text_of(split.feature_names()[f]));
    }
  }
  if (!left_out.empty()) {
    log.attr("warning")("ProfilerStep describes each feature by its mean; " + common::listed_names(left_out) +
                        (left_out.size() == 1 ? " is" : " are") + " not numeric and left out of the profile.");
  }
  const std::vector<std::int64_t> all_rows = all_positions(split.rows());
  for (std::size_t f = 0; f < features; ++f) {
    // The entropy of values that are not numbers cannot be computed.
    if (!split.numeric(f)) {
      // Recorded even for a column left out of the profile, and grouped by feature: two text
      // columns and three segments give six pairs.
      for (nb::handle label : out.labels) out.failed.append(nb::make_tuple(label, split.feature_names()[f]));
    }
    // Skips columns left out and columns already answered natively. Under numpy's mean that covers
    // every column, so the callable below runs only for a custom statistic.
    if (out.profiled[f] == 0 || native[f] != 0) continue;
    // The callable runs once over all rows and then once per segment, so four segments mean five
    // calls for a feature.
    out.all_statistic[f] = real(metric(split.feature_values(f, all_rows)));
    for (std::size_t s = 0; s < segment_count; ++s) {
      out.statistic[f][s] = real(metric(split.feature_values(f, out.segments[s])));
    }
  }
  return out;
}

// The segments' bias differences; a store without them (every segment failed its fit) reads
// as none.
std::vector<SegmentDifference> bias_differences(nb::handle store) {
  nb::object found = store.attr("get")("segment_bias_metrics", nb::none());
  std::vector<SegmentDifference> out;
  if (found.is_none()) return out;
  // Copied into a plain dict, so the store may hold another kind of mapping and the loop still
  // sees key and value pairs.
  nb::dict differences = nb::borrow<nb::dict>(common::py::cached_module("builtins").attr("dict")(found));
  nb::list labels;
  for (auto [label, value] : differences) {
    labels.append(label);
    // Segment 0 is a placeholder until the labels are numbered together below. `labels` and `out`
    // grow in step, so index i means the same segment in both. A None difference becomes NaN,
    // which keeps its segment in the list.
    out.push_back(SegmentDifference{0, value.is_none() ? kNaN : real(value)});
  }
  const std::vector<std::int64_t> numbers = segment_numbers(labels);
  for (std::size_t i = 0; i < numbers.size(); ++i) out[i].segment = numbers[i];
  return out;
}

// The full frame has eleven columns and the top one six, in the order they are pushed here. The
// rows carry feature positions, which `names` turns into feature names.
nb::object profile_frame(const ProfileTables& tables, std::span<const ProfileRow> rows, const nb::list& names,
                         const ProfileDtypes& dtypes, bool top) {
  const ProfileColumns shown = profile_columns(tables, rows, top);
  nb::list feature, comparison, limited;
  for (std::size_t i = 0; i < shown.labels.size(); ++i) {
    feature.append(names[shown.features[i]]);
    // A null comparison text becomes None in the column, since a string cannot be built from a
    // null pointer.
    comparison.append(shown.comparison[i] != nullptr ? nb::object(nb::str(shown.comparison[i])) : nb::none());
    limited.append(shown.limited[i]);
  }
  auto reals = [](const std::vector<double>& values) { return array_of(std::span<const double>(values)); };
  nb::object segments = array_of(std::span<const std::int64_t>(shown.segment));
  std::vector<TypedColumn> columns = {{"segment", segments, dtypes.segment}, {"feature_name", feature, dtypes.text}};
  if (!top) columns.push_back({"feature_all_statistic", reals(shown.all), "float64"});
  columns.push_back({"feature_segment_statistic", reals(shown.statistic), "float64"});
  columns.push_back({"feature_segment_index", reals(shown.index), dtypes.index});
  if (!top) columns.push_back({"feature_index_ranking", reals(shown.ranking), dtypes.index});
  columns.push_back({"comparison_with_average", comparison, dtypes.text});
  columns.push_back({"group_volume", reals(shown.volume), dtypes.volume});
  if (!top) {
    columns.push_back({"rank_index", reals(shown.rank), "float64"});
    columns.push_back({"equal_opp_diff", reals(shown.difference), "float64"});
    columns.push_back({"limited_features_issue", limited, "object"});
  }
  return typed_frame(columns, array_of(std::span<const std::int64_t>(shown.labels)));
}

}  // namespace

void ProfilerStep::init(nb::handle self, nb::object descriptive_metric, nb::object index_threshold,
                        nb::object limited_features_threshold, nb::object group_threshold) {
  Step::check_concrete(self);
  ProfilerStep& step = being_set_up<ProfilerStep>(self);
  // None stands for numpy's mean, stored as the very object that `measure_profile` compares
  // against. The thresholds are kept as given and turned into numbers only in `run`, so an
  // unusable one fails there.
  step.descriptive_metric = descriptive_metric.is_none() ? nb::object(numpy().attr("mean")) : descriptive_metric;
  step.index_threshold = index_threshold;
  step.limited_features_threshold = limited_features_threshold;
  step.group_threshold = group_threshold;
}

void ProfilerStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  nb::object store = store_of(pipeline);
  const ProfilerStep& step = native<ProfilerStep>(self);
  // These copies hold their own references, so the run keeps one set of settings even if a custom
  // statistic reassigns the step's attributes.
  nb::object metric = step.descriptive_metric;
  nb::object index_threshold = step.index_threshold;
  nb::object limited = step.limited_features_threshold;
  nb::object group_threshold = step.group_threshold;
  record_threshold(store, "ProfilerStep", "descriptive_metric", metric);
  record_threshold(store, "ProfilerStep", "index_threshold", index_threshold);
  record_threshold(store, "ProfilerStep", "limited_features_threshold", limited);
  record_threshold(store, "ProfilerStep", "group_threshold", group_threshold);

  BiasSplit split(store.attr("dataset"), nb::none());
  const MeasuredProfile statistics = measure_profile(split, store.attr("segment_masks"), metric, log);
  const std::vector<ProfileRow> rows =
      profile_rows(statistics, segment_numbers(statistics.labels), real(index_threshold));
  const std::vector<SegmentDifference> differences = bias_differences(store);
  ProfileTableInputs inputs;
  inputs.rows = rows;
  inputs.differences = differences;
  inputs.limited_features_threshold = real(limited);
  inputs.group_threshold = real(group_threshold);
  const ProfileTables tables = profile_tables(inputs);
  // Chosen once and shared by both frames, so a column that appears in both has the same type.
  // Empty rows or differences are passed on because they affect that choice.
  const ProfileDtypes dtypes = profile_dtypes(tables, rows.empty(), differences.empty());
  nb::object clean = profile_frame(tables, rows, split.feature_names(), dtypes, false);
  nb::object top5 = profile_frame(tables, rows, split.feature_names(), dtypes, true);
  store_results(store, {{"profiler_dataframe_clean", clean},
                        {"profiler_dataframe_top5", top5},
                        {"profiler_json", json_of(clean, "split")},
                        {"profiler_json_top5", json_of(top5, "records")}});
  if (nb::len(statistics.failed) > 0) {
    store.attr("entropy_segment_failed") = statistics.failed;
    nb::list relative;
    // The second entry gets a list of its own with the same pairs, so appending to one later does
    // not change the other. Without failures neither entry is written.
    for (nb::handle pair : statistics.failed) relative.append(pair);
    store.attr("relative_entropy_segment_failed") = relative;
  }
}

}  // namespace pellar::core::pipelines::py
