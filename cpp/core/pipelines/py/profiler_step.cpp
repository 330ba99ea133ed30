#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/known_names.hpp"
#include "common/parallel.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "core/pipelines/bias_statistics.hpp"
#include "core/pipelines/py/bias_split.hpp"
#include "core/pipelines/py/bias_steps.hpp"
#include "core/pipelines/py/bias_tables.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

nb::handle numpy() { return common::py::cached_module("numpy"); }

// The segment's bias differences; a store without them (every segment failed its fit) reads
// as none.
nb::object bias_differences(nb::handle store) {
  nb::object found = store.attr("get")("segment_bias_metrics", nb::none());
  return found.is_none() ? nb::object(nb::dict()) : found;
}

}  // namespace

void ProfilerStep::init(nb::handle self, nb::object descriptive_metric, nb::object index_threshold,
                        nb::object limited_features_threshold, nb::object group_threshold) {
  Step::check_concrete(self);
  ProfilerStep& step = being_set_up<ProfilerStep>(self);
  step.descriptive_metric = descriptive_metric.is_none() ? nb::object(numpy().attr("mean")) : descriptive_metric;
  step.index_threshold = index_threshold;
  step.limited_features_threshold = limited_features_threshold;
  step.group_threshold = group_threshold;
}

void ProfilerStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  nb::object store = pipeline.attr("store");
  const ProfilerStep& step = native<ProfilerStep>(self);
  nb::object metric = step.descriptive_metric;
  nb::object index_threshold = step.index_threshold;
  nb::object limited = step.limited_features_threshold;
  nb::object group_threshold = step.group_threshold;
  record_threshold(store, "ProfilerStep", "descriptive_metric", metric);
  record_threshold(store, "ProfilerStep", "index_threshold", index_threshold);
  record_threshold(store, "ProfilerStep", "limited_features_threshold", limited);
  record_threshold(store, "ProfilerStep", "group_threshold", group_threshold);
  const double above = 100.0 + nb::cast<double>(nb::float_(index_threshold));
  const double below = 100.0 - nb::cast<double>(nb::float_(index_threshold));

  BiasSplit split(store.attr("dataset"), nb::none());
  nb::object masks = store.attr("segment_masks");
  nb::list labels = current_segment_labels(masks, split.rows(), log);
  std::vector<std::vector<std::int64_t>> segments;
  for (nb::handle label : labels) segments.push_back(split.positions(masks[label]));
  const std::size_t features = split.feature_count();
  const std::size_t segment_count = segments.size();
  std::vector<std::int64_t> all_rows(static_cast<std::size_t>(split.rows()));
  for (std::size_t i = 0; i < all_rows.size(); ++i) all_rows[i] = static_cast<std::int64_t>(i);

  // Statistics [feature][segment], and [feature] over all rows.
  const bool native_mean = metric.is(numpy().attr("mean"));
  std::vector<std::vector<double>> statistic(features, std::vector<double>(segment_count, kNaN));
  std::vector<double> all_statistic(features, kNaN);
  std::vector<char> done(features, 0);
  for (std::size_t f = 0; f < features; ++f) done[f] = native_mean && split.numeric(f) ? 1 : 0;
  {
    nb::gil_scoped_release release;
    common::parallel_blocks(features, 1, [&](std::size_t begin, std::size_t end) {
      std::vector<double> scratch;
      for (std::size_t f = begin; f < end; ++f) {
        if (done[f] == 0) continue;
        all_statistic[f] = gathered_mean(split.numbers(f), all_rows, scratch);
        for (std::size_t s = 0; s < segment_count; ++s) {
          statistic[f][s] = gathered_mean(split.numbers(f), segments[s], scratch);
        }
      }
    });
  }
  // The mean describes numbers only: under the default statistic a column of texts or dates
  // is left out of the profile (and named), rather than ending the run.
  std::vector<char> profiled(features, 1);
  std::vector<std::string> left_out;
  for (std::size_t f = 0; f < features; ++f) {
    if (native_mean && !split.numeric(f)) {
      profiled[f] = 0;
      left_out.push_back(common::py::text_of(split.feature_names()[f]));
    }
  }
  if (!left_out.empty()) {
    log.attr("warning")("ProfilerStep describes each feature by its mean; " + common::listed_names(left_out) +
                        (left_out.size() == 1 ? " is" : " are") + " not numeric and left out of the profile.");
  }
  nb::list entropy_failed, relative_failed;
  for (std::size_t f = 0; f < features; ++f) {
    const bool text = !split.numeric(f);
    if (profiled[f] == 0) {
      for (std::size_t s = 0; s < segment_count; ++s) {
        entropy_failed.append(nb::make_tuple(labels[s], split.feature_names()[f]));
        relative_failed.append(nb::make_tuple(labels[s], split.feature_names()[f]));
      }
      continue;
    }
    if (done[f] == 0) {
      all_statistic[f] = nb::cast<double>(nb::float_(metric(split.feature_values(f, all_rows))));
    }
    for (std::size_t s = 0; s < segment_count; ++s) {
      if (text) {
        // The entropy of values that are not numbers cannot be computed.
        entropy_failed.append(nb::make_tuple(labels[s], split.feature_names()[f]));
        relative_failed.append(nb::make_tuple(labels[s], split.feature_names()[f]));
      }
      if (done[f] == 0) statistic[f][s] = nb::cast<double>(nb::float_(metric(split.feature_values(f, segments[s]))));
    }
  }

  nb::list segment_column, feature_column, all_column, segment_statistic, index_column, ranking_column,
      comparison_column, volume_column;
  for (std::size_t s = 0; s < segment_count; ++s) {
    for (std::size_t f = 0; f < features; ++f) {
      if (profiled[f] == 0) continue;
      segment_column.append(labels[s]);
      feature_column.append(split.feature_names()[f]);
      all_column.append(all_statistic[f]);
      segment_statistic.append(statistic[f][s]);
      // A statistic that is not a finite number gives no index, ranking or comparison.
      const std::optional<std::int64_t> index = profile_index(statistic[f][s], all_statistic[f]);
      if (index) {
        index_column.append(*index);
        ranking_column.append(std::llabs(*index - 100));
        comparison_column.append(comparison_text(compare_index(*index, above, below)));
      } else {
        index_column.append(kNaN);
        ranking_column.append(kNaN);
        comparison_column.append(nb::none());
      }
      volume_column.append(segments[s].size());
    }
  }
  nb::object profile = frame_of({{"segment", segment_column},
                                 {"feature_name", feature_column},
                                 {"feature_all_statistic", all_column},
                                 {"feature_segment_statistic", segment_statistic},
                                 {"feature_segment_index", index_column},
                                 {"feature_index_ranking", ranking_column},
                                 {"comparison_with_average", comparison_column},
                                 {"group_volume", volume_column}});
  profile = add_group_rank(profile, "segment", "feature_index_ranking", "rank_index");

  nb::dict differences =
      nb::borrow<nb::dict>(common::py::cached_module("builtins").attr("dict")(bias_differences(store)));
  nb::list difference_segments, difference_values;
  for (auto [label, value] : differences) {
    difference_segments.append(label);
    difference_values.append(value);
  }
  nb::object joined;
  if (nb::len(differences) == 0) {
    // No bias differences: every segment's difference is missing.
    joined = stable_sort(profile, {"segment"}, true).attr("reset_index")("drop"_a = true);
    joined = with_column(joined, "equal_opp_diff", nb::float_(kNaN));
  } else {
    nb::object bias = frame_of({{"segment", difference_segments}, {"equal_opp_diff", difference_values}});
    bias = with_column(bias, "equal_opp_diff", bias["equal_opp_diff"].attr("astype")("float64"));
    if (nb::len(profile) == 0)
      profile = with_column(profile, "segment", profile["segment"].attr("astype")(bias["segment"].attr("dtype")));
    joined = profile.attr("merge")(bias, "on"_a = "segment", "how"_a = "outer", "sort"_a = true)
                 .attr("reset_index")("drop"_a = true);
  }
  joined = with_column(joined, "limited_features_issue",
                       flag_above(joined, "equal_opp_diff", limited, "limited_features_issue", "no_issue"));
  nb::object sorted = stable_sort(joined, {"segment", "rank_index"}, false);
  nb::object clean = rows_at_least(sorted, "group_volume", group_threshold);
  nb::object top = stable_sort(clean, {"segment", "rank_index"}, true).attr("groupby")("segment").attr("head")(5);
  nb::object top5 = columns_of(top, {"segment", "feature_name", "feature_segment_statistic", "feature_segment_index",
                                     "comparison_with_average", "group_volume"});
  store.attr("profiler_dataframe_clean") = clean;
  store.attr("profiler_dataframe_top5") = top5;
  store.attr("profiler_json") = json_of(clean, "split");
  store.attr("profiler_json_top5") = json_of(top5, "records");
  if (nb::len(entropy_failed) > 0) store.attr("entropy_segment_failed") = entropy_failed;
  if (nb::len(relative_failed) > 0) store.attr("relative_entropy_segment_failed") = relative_failed;
}

}  // namespace pellar::core::pipelines::py
