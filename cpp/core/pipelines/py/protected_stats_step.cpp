#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/parallel.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/concept_significance.hpp"
#include "core/algorithms/confusion_counts.hpp"
#include "core/algorithms/segment_significance.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/pipelines/bias_statistics.hpp"
#include "core/pipelines/finding_test_classes.hpp"
#include "core/pipelines/py/bias_label_steps.hpp"
#include "core/pipelines/py/bias_split.hpp"
#include "core/pipelines/py/bias_steps.hpp"
#include "core/pipelines/py/bias_tables.hpp"
#include "core/pipelines/py/protected_stats_internal.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kStep = "ProtectedStatsStep";

double real(nb::handle value) { return nb::cast<double>(nb::float_(value)); }

std::string name_of(nb::handle measure) { return nb::cast<std::string>(nb::str(measure.attr("__name__"))); }

bool listed(nb::handle container, nb::handle name) {
  return !container.is_none() && common::py::sequence_contains(container, name);
}

// The pairs (x, y) of one stage: which variable is the feature and which the other side.
struct MeasureCall {
  nb::object measure;
  std::optional<BuiltinMeasure> builtin;
  bool feature_first = false;  // a categorical feature is passed as x
};

// Measure values [segment][feature] of one side of a stage, over the rows `rows[segment]`.
std::vector<std::vector<double>> stage_values(BiasSplit& split, const std::vector<MeasureCall>& calls,
                                              const SplitVariable& other,
                                              const std::vector<std::vector<std::int64_t>>& rows) {
  const std::size_t features = calls.size();
  std::vector<std::vector<double>> values(rows.size(), std::vector<double>(features, kNaN));
  std::vector<char> native(features, 0);
  for (std::size_t f = 0; f < features; ++f) {
    if (!calls[f].builtin) continue;
    if (calls[f].feature_first) split.ensure_codes(f);
    const MeasureVariable feature = split.variable(f);
    const MeasureVariable side = other.view();
    native[f] = calls[f].feature_first ? measure_supported(*calls[f].builtin, feature, side)
                                       : measure_supported(*calls[f].builtin, side, feature);
  }
  {
    nb::gil_scoped_release release;
    common::parallel_blocks(features, 1, [&](std::size_t begin, std::size_t end) {
      MeasureScratch scratch;
      const MeasureVariable side = other.view();
      for (std::size_t f = begin; f < end; ++f) {
        if (native[f] == 0) continue;
        const MeasureVariable feature = split.variable(f);
        for (std::size_t s = 0; s < rows.size(); ++s) {
          values[s][f] = calls[f].feature_first ? segment_measure(*calls[f].builtin, feature, side, rows[s], scratch)
                                                : segment_measure(*calls[f].builtin, side, feature, rows[s], scratch);
        }
      }
    });
  }
  for (std::size_t f = 0; f < features; ++f) {
    if (native[f] != 0) continue;
    for (std::size_t s = 0; s < rows.size(); ++s) {
      nb::object picked = positions_array(rows[s]);
      nb::object feature_values = split.feature_values(f, rows[s]);
      nb::object other_values = other.values[picked];
      nb::object result = calls[f].feature_first ? calls[f].measure(feature_values, other_values)
                                                 : calls[f].measure(other_values, feature_values);
      values[s][f] = real(result.attr("value"));
    }
  }
  return values;
}

}  // namespace

void ProtectedStatsStep::init(nb::handle self, nb::object low_priv_sample_threshold,
                              nb::object low_unpriv_sample_threshold, nb::object priv_skew_threshold,
                              nb::object unpriv_skew_threshold, nb::object limited_features_threshold,
                              nb::object correlation_threshold, nb::object proxy_threshold, nb::object group_threshold,
                              nb::object continuous_continuous_measure, nb::object categorical_categorical_measure,
                              nb::object binary_continuous_measure, nb::object categorical_continuous_measure) {
  Step::check_concrete(self);
  self.attr("low_priv_sample_threshold") = low_priv_sample_threshold;
  self.attr("low_unpriv_sample_threshold") = low_unpriv_sample_threshold;
  self.attr("priv_skew_threshold") = priv_skew_threshold;
  self.attr("unpriv_skew_threshold") = unpriv_skew_threshold;
  self.attr("limited_features_threshold") = limited_features_threshold;
  self.attr("correlation_threshold") = correlation_threshold;
  self.attr("proxy_threshold") = proxy_threshold;
  self.attr("group_threshold") = group_threshold;
  auto measure = [](nb::object given, const char* name) {
    return given.is_none() ? builtin_measure_object(name) : given;
  };
  self.attr("continuous_continuous_measure") = measure(continuous_continuous_measure, "pearsons");
  self.attr("categorical_categorical_measure") = measure(categorical_categorical_measure, "cramersv");
  self.attr("binary_continuous_measure") = measure(binary_continuous_measure, "pointbiserial");
  self.attr("categorical_continuous_measure") = measure(categorical_continuous_measure, "rankbiserial");
}

void ProtectedStatsStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  nb::object store = pipeline.attr("store");
  nb::object dataset = store.attr("dataset");
  // Settings, in the order they are recorded.
  const char* kRecorded[] = {"group_threshold",       "low_priv_sample_threshold", "low_unpriv_sample_threshold",
                             "priv_skew_threshold",   "unpriv_skew_threshold",     "correlation_threshold",
                             "limited_features_threshold", "proxy_threshold"};
  nb::object thresholds = thresholds_list(store);
  for (const char* name : kRecorded) thresholds.attr("append")(nb::make_tuple(kStep, name, self.attr(name)));
  auto zero_to = [&](const char* field) { return nb::make_tuple(0.0, self.attr(field)); };
  nb::dict threshold_dict;
  threshold_dict["missing_sample"] = nb::make_tuple(0.0, 0.0);
  threshold_dict["low_unpriv_sample"] = zero_to("low_unpriv_sample_threshold");
  threshold_dict["low_priv_sample"] = zero_to("low_priv_sample_threshold");
  threshold_dict["skewed_priv_sample"] = zero_to("priv_skew_threshold");
  threshold_dict["skewed_unpriv_sample"] = zero_to("unpriv_skew_threshold");
  threshold_dict["proxy_issue"] = zero_to("proxy_threshold");
  threshold_dict["correlation_issue"] = zero_to("correlation_threshold");
  threshold_dict["low_volume_group"] =
      nb::make_tuple(nb::object(self.attr("group_threshold")), std::numeric_limits<double>::infinity());
  threshold_dict["limited_features_issue"] = zero_to("limited_features_threshold");
  nb::handle aggregate_type = issues::py::issue_aggregate_type();
  nb::dict aggregates;
  for (auto [name, pair] : threshold_dict) {
    const std::string text = nb::cast<std::string>(nb::str(name));
    if (text == "proxy_issue" || text == "correlation_issue") continue;
    nb::object aggregate = aggregate_type("name"_a = name);
    aggregates[name] = aggregate;
    pipeline.attr("add_aggregate_issue")(aggregate);
    aggregate.attr("threshold") = pair;
  }
  issues::py::IssueBuilder builder;
  auto issue_of = [&](const char* name, nb::handle segment) {
    builder.reset();
    builder.issue_name = nb::str(name);
    builder.threshold = threshold_dict[name];
    builder.segment = nb::borrow(segment);
    return builder.build();
  };
  auto record = [&](const char* name, nb::handle segment) {
    nb::object issue = issue_of(name, segment);
    aggregates[name].attr("add_issue_found")(issue);
    pipeline.attr("add_issue")(issue);
  };
  auto tested = [&](const char* name) { aggregates[name].attr("add_issue_tested")(); };

  nb::object params = store.attr("bias_params");
  BiasSplit split(dataset, params);
  nb::object masks = store.attr("segment_masks");
  nb::object rules = store.attr("segment_business_rules");
  nb::list labels = current_segment_labels(masks, split.rows(), log);
  std::vector<std::vector<std::int64_t>> segments;
  const double group_threshold = real(self.attr("group_threshold"));
  issues::py::SegmentBuilder segment_builder;
  for (nb::handle label : labels) {
    segments.push_back(split.positions(masks[label]));
    segment_builder.reset();
    segment_builder.name = nb::borrow(label);
    segment_builder.business_rule = rules[label];
    segment_builder.add_mask(masks[label]);
    pipeline.attr("add_segment")(segment_builder.build());
    if (static_cast<double>(segments.back().size()) < group_threshold) {
      record("low_volume_group", label);
    } else {
      tested("low_volume_group");
    }
  }

  // Sampling statistics.
  SamplingThresholds limits;
  limits.low_priv_sample = real(self.attr("low_priv_sample_threshold"));
  limits.low_unpriv_sample = real(self.attr("low_unpriv_sample_threshold"));
  limits.priv_skew = real(self.attr("priv_skew_threshold"));
  limits.unpriv_skew = real(self.attr("unpriv_skew_threshold"));
  nb::list sampling_columns[9];
  const double segment_rate_level = algorithms::segment_level(segments.size());
  for (std::size_t s = 0; s < segments.size(); ++s) {
    nb::handle label = labels[s];
    algorithms::GroupedConfusion counts;
    counts.add_rows(segments[s], split.flags());
    const OutcomeVolumes volumes = outcome_volumes(counts);
    const SamplingVerdicts verdicts = sampling_verdicts(volumes, limits);
    // A group without one of the outcomes, or with a skewed positive rate, is a finding only
    // where the two groups' positive rates differ beyond chance.
    const bool rates_beyond_chance =
        algorithms::rate_difference_pvalue(volumes.priv_pos, volumes.priv_pos + volumes.priv_neg, volumes.unpriv_pos,
                                           volumes.unpriv_pos + volumes.unpriv_neg) < segment_rate_level;
    if (verdicts.sample_issue1 == SampleVerdict::kMissingSample && !rates_beyond_chance) {
      tested("missing_sample");
    } else if (verdicts.sample_issue1 == SampleVerdict::kMissingSample) {
      record("missing_sample", label);
    } else {
      tested("missing_sample");
      if (verdicts.sample_issue2 == SampleVerdict::kLowUnprivSample) {
        nb::object issue = issue_of("low_unpriv_sample", label);
        aggregates["low_unpriv_sample"].attr("add_issue_found")(issue);
        tested("low_priv_sample");
        pipeline.attr("add_issue")(issue);
      } else if (verdicts.sample_issue2 == SampleVerdict::kLowPrivSample) {
        nb::object issue = issue_of("low_priv_sample", label);
        aggregates["low_priv_sample"].attr("add_issue_found")(issue);
        tested("low_unpriv_sample");
        pipeline.attr("add_issue")(issue);
      } else {
        tested("low_priv_sample");
        tested("low_unpriv_sample");
      }
      if (verdicts.sample_issue3 == SampleVerdict::kNoIssue || !rates_beyond_chance) {
        tested("skewed_priv_sample");
        tested("skewed_unpriv_sample");
      } else {
        record(verdict_text(verdicts.sample_issue3), label);
      }
    }
    const nb::object row[9] = {nb::borrow(label), nb::int_(volumes.priv_pos), nb::int_(volumes.priv_neg),
                               nb::int_(volumes.unpriv_pos), nb::int_(volumes.unpriv_neg),
                               nb::str(verdict_text(verdicts.sample_issue1)), nb::str(verdict_text(verdicts.sample_issue2)),
                               nb::str(verdict_text(verdicts.sample_issue3)), nb::int_(segments[s].size())};
    for (int c = 0; c < 9; ++c) sampling_columns[c].append(row[c]);
  }
  ProtectedStatsTables tables;
  tables.group_threshold = self.attr("group_threshold");
  tables.sampling = frame_of({{"segment", sampling_columns[0]},
                              {"vol_priv_pos", sampling_columns[1]},
                              {"vol_priv_neg", sampling_columns[2]},
                              {"vol_unpriv_pos", sampling_columns[3]},
                              {"vol_unpriv_neg", sampling_columns[4]},
                              {"sample_issue1", sampling_columns[5]},
                              {"sample_issue2", sampling_columns[6]},
                              {"sample_issue3", sampling_columns[7]},
                              {"group_volume", sampling_columns[8]}});
  tables.sampling = with_column(tables.sampling, "segment", tables.sampling["segment"].attr("astype")("int64"));
  tables.sampling_clean = rows_at_least(tables.sampling, "group_volume", tables.group_threshold);
  tables.sampling_json = json_of(tables.sampling_clean, "split");

  // The measure of each feature for each stage.
  nb::object measure_dict = store.attr("get")("measure_dict", nb::none());
  nb::object continuous = dataset.attr("continuous_features");
  nb::object categorical = dataset.attr("categorical_features");
  const std::size_t features = split.feature_count();
  std::vector<MeasureCall> proxy_calls(features), correlation_calls(features);
  const bool binary_protected = nb::len(common::py::cached_module("numpy").attr("unique")(
                                    common::py::cached_module("pandas").attr("Series")(dataset.attr("protected_training"))
                                        .attr("dropna")())) <= 2;
  const bool target_categorical = common::py::truth(dataset.attr("target_categorical"));
  const bool binary_target =
      target_categorical &&
      nb::len(common::py::cached_module("pandas").attr("Series")(dataset.attr("target")).attr("dropna")().attr("unique")()) == 2;
  for (std::size_t f = 0; f < features; ++f) {
    nb::object feature = split.feature_names()[f];
    const bool is_categorical = listed(categorical, feature);
    const bool is_continuous = listed(continuous, feature);
    MeasureCall& proxy = proxy_calls[f];
    if (!measure_dict.is_none() && common::py::truth(measure_dict["proxy"].attr("__contains__")(feature))) {
      proxy.measure = measure_dict["proxy"][feature];
    } else if (is_continuous) {
      proxy.measure = self.attr(binary_protected ? "binary_continuous_measure" : "categorical_continuous_measure");
    } else {
      proxy.measure = self.attr("categorical_categorical_measure");
    }
    proxy.feature_first = is_categorical;
    proxy.builtin = builtin_measure(proxy.measure);
    MeasureCall& correlation = correlation_calls[f];
    if (!measure_dict.is_none() && common::py::truth(measure_dict["correlation"].attr("__contains__")(feature))) {
      correlation.measure = measure_dict["correlation"][feature];
    } else if (is_continuous && !target_categorical) {
      correlation.measure = self.attr("continuous_continuous_measure");
    } else if (is_categorical && target_categorical) {
      correlation.measure = self.attr("categorical_categorical_measure");
    } else if (target_categorical) {
      correlation.measure = self.attr(binary_target ? "binary_continuous_measure" : "categorical_continuous_measure");
    } else {
      correlation.measure = self.attr("categorical_continuous_measure");
    }
    correlation.feature_first = is_categorical;
    correlation.builtin = builtin_measure(correlation.measure);
  }

  // A finding of a feature's measure in a segment is recorded in its aggregate and with the
  // pipeline; a test without finding is counted.
  auto record_measured = [&](nb::handle aggregate, bool found, const char* name, std::size_t feature,
                             nb::handle segment, nb::handle measure, double value) {
    if (!found) {
      aggregate.attr("add_issue_tested")();
      return;
    }
    builder.reset();
    builder.issue_name = nb::str(name);
    builder.threshold = threshold_dict[name];
    builder.feature_name = split.feature_names()[feature];
    builder.segment = nb::borrow(segment);
    builder.measure = nb::borrow(measure);
    builder.measure_value = nb::float_(value);
    nb::object issue = builder.build();
    aggregate.attr("add_issue_found")(issue);
    pipeline.attr("add_issue")(issue);
  };

  // The classes the significance tests compare.
  std::vector<TestClasses> feature_classes(features);
  for (std::size_t f = 0; f < features; ++f) {
    split.ensure_codes(f);
    feature_classes[f] = test_classes(split.variable(f));
  }
  const TestClasses target_classes = test_classes(split.target().view());
  std::vector<std::vector<std::int64_t>> privileged(segments.size()), unprivileged(segments.size());
  const std::span<const std::uint8_t> flags = split.flags();
  for (std::size_t s = 0; s < segments.size(); ++s) {
    for (std::int64_t row : segments[s]) {
      const std::uint8_t flag = flags[static_cast<std::size_t>(row)];
      if ((flag & algorithms::row_flag::kPrivileged) != 0) privileged[s].push_back(row);
      if ((flag & algorithms::row_flag::kUnprivileged) != 0) unprivileged[s].push_back(row);
    }
  }
  const double pair_level = algorithms::segment_level(segments.size() * features);

  // Proxy stage: a proxy's classes are mixed differently in the two groups of the segment.
  const std::vector<std::vector<double>> proxy_values = stage_values(split, proxy_calls, split.protected_values(), segments);
  const double proxy_threshold = real(self.attr("proxy_threshold"));
  auto proxy_beyond_chance = [&](std::size_t s, std::size_t f) {
    return algorithms::chi_square_homogeneity_pvalue(class_counts_at(feature_classes[f], privileged[s]),
                                                     class_counts_at(feature_classes[f], unprivileged[s])) < pair_level;
  };
  nb::dict proxy_aggregates;
  nb::list proxy_columns[5];
  for (std::size_t s = 0; s < segments.size(); ++s) {
    for (std::size_t f = 0; f < features; ++f) {
      const std::string measure_name = name_of(proxy_calls[f].measure);
      if (!proxy_aggregates.contains(measure_name.c_str())) {
        nb::object aggregate = aggregate_type("name"_a = "proxy_issue", "measure"_a = proxy_calls[f].measure);
        proxy_aggregates[measure_name.c_str()] = aggregate;
        pipeline.attr("add_aggregate_issue")(aggregate);
      }
      nb::object aggregate = proxy_aggregates[measure_name.c_str()];
      const double value = proxy_values[s][f];
      const bool found = std::fabs(value) > proxy_threshold && proxy_beyond_chance(s, f);
      record_measured(aggregate, found, "proxy_issue", f, labels[s], proxy_calls[f].measure, value);
      const nb::object row[5] = {nb::borrow(labels[s]), split.feature_names()[f], nb::float_(value),
                                 nb::str(found ? "proxy_issue" : "no_issue"), nb::int_(segments[s].size())};
      for (int c = 0; c < 5; ++c) proxy_columns[c].append(row[c]);
    }
  }
  nb::object proxy = frame_of({{"segment", proxy_columns[0]},
                               {"feature_name", proxy_columns[1]},
                               {"correlation", proxy_columns[2]},
                               {"proxy_issue", proxy_columns[3]},
                               {"group_volume", proxy_columns[4]}});
  proxy = with_column(proxy, "segment", proxy["segment"].attr("astype")("int64"));
  proxy = with_column(proxy, "correlation", proxy["correlation"].attr("astype")("float64"));
  proxy = add_group_rank(proxy, "segment", "correlation", "rank_proxy");
  tables.proxy = stable_sort(proxy, {"segment", "rank_proxy"}, true);
  tables.proxy_clean = rows_at_least(tables.proxy, "group_volume", tables.group_threshold);
  tables.proxy_json = json_of(tables.proxy_clean, "split");

  // Correlation stage: the same features against the target within each group. Its test: the
  // target's classes within the feature's classes differ between the groups (the summed
  // chi-square of homogeneity over the feature's classes).
  auto correlation_beyond_chance = [&](std::size_t s, std::size_t f) {
    return algorithms::concept_drift_pvalue(joint_counts_at(target_classes, feature_classes[f], privileged[s]),
                                            joint_counts_at(target_classes, feature_classes[f], unprivileged[s])) <
           pair_level;
  };
  const auto privileged_values = stage_values(split, correlation_calls, split.target(), privileged);
  const auto unprivileged_values = stage_values(split, correlation_calls, split.target(), unprivileged);
  const double correlation_threshold = real(self.attr("correlation_threshold"));
  nb::dict correlation_aggregates;
  nb::list correlation_columns[7];
  for (std::size_t s = 0; s < segments.size(); ++s) {
    for (std::size_t f = 0; f < features; ++f) {
      const std::string measure_name = name_of(correlation_calls[f].measure);
      if (!correlation_aggregates.contains(measure_name.c_str())) {
        nb::object aggregate =
            aggregate_type("name"_a = "correlation_issue", "measure"_a = correlation_calls[f].measure);
        correlation_aggregates[measure_name.c_str()] = aggregate;
        pipeline.attr("add_aggregate_issue")(aggregate);
      }
      nb::object aggregate = correlation_aggregates[measure_name.c_str()];
      const double difference = std::fabs(unprivileged_values[s][f] - privileged_values[s][f]);
      // A difference that cannot be formed is tested without a finding.
      const bool found =
          !std::isnan(difference) && !(difference < correlation_threshold) && correlation_beyond_chance(s, f);
      record_measured(aggregate, found, "correlation_issue", f, labels[s], correlation_calls[f].measure, difference);
      const nb::object row[7] = {nb::borrow(labels[s]), split.feature_names()[f], nb::float_(privileged_values[s][f]),
                                 nb::float_(unprivileged_values[s][f]), nb::float_(difference),
                                 nb::str(found ? "correlation_issue" : "no_issue"), nb::int_(segments[s].size())};
      for (int c = 0; c < 7; ++c) correlation_columns[c].append(row[c]);
    }
  }
  nb::object correlation = frame_of({{"segment", correlation_columns[0]},
                                     {"feature_name", correlation_columns[1]},
                                     {"corr_privileged", correlation_columns[2]},
                                     {"corr_unprivileged", correlation_columns[3]},
                                     {"correlation_difference", correlation_columns[4]},
                                     {"correlation_issue", correlation_columns[5]},
                                     {"group_volume", correlation_columns[6]}});
  correlation = with_column(correlation, "segment", correlation["segment"].attr("astype")("int64"));
  correlation = with_column(correlation, "correlation_difference", correlation["correlation_difference"].attr("astype")("float64"));
  correlation = add_group_rank(correlation, "segment", "correlation_difference", "rank_corr_diff");
  tables.correlation = stable_sort(correlation, {"segment", "rank_corr_diff"}, false);
  tables.correlation_clean = rows_at_least(tables.correlation, "group_volume", tables.group_threshold);
  tables.correlation_json = json_of(tables.correlation_clean, "split");

  // Limited-features check over the segments' bias differences.
  nb::object differences = store.attr("get")("segment_bias_metrics", nb::none());
  if (differences.is_none()) differences = nb::dict();
  nb::list difference_values, difference_segments;
  const double limited = real(self.attr("limited_features_threshold"));
  nb::object equal_opportunity = builtin_metric("equal_opportunity");
  nb::object limited_aggregate = aggregates["limited_features_issue"];
  // The limited-features difference is one of true positive rates on the segment's validation
  // rows; its test is the chi-square of homogeneity of the two groups' rates there.
  nb::object segment_data = store.attr("get")("segment_data", nb::none());
  auto rates_differ = [&](nb::handle label, double level) {
    if (segment_data.is_none() || !common::py::truth(segment_data.attr("__contains__")(label))) return true;
    std::size_t s = 0;
    while (s < labels.size() && !labels[s].equal(label)) ++s;
    if (s == labels.size()) return true;
    nb::object entry = segment_data[label];
    nb::object numpy = common::py::cached_module("numpy");
    nb::list valid = nb::borrow<nb::list>(numpy.attr("asarray")(entry[1]).attr("ravel")().attr("tolist")());
    nb::list predicted_positive = nb::borrow<nb::list>(
        numpy.attr("asarray")(numpy.attr("asarray")(entry[2]).attr("ravel")().attr("__eq__")(
                                  params.attr("positive_outcome_label")))
            .attr("tolist")());
    if (nb::len(valid) != nb::len(predicted_positive)) return true;
    std::int64_t hits[2] = {0, 0};
    std::int64_t positives[2] = {0, 0};
    for (std::size_t i = 0; i < nb::len(valid); ++i) {
      const std::int64_t at = nb::cast<std::int64_t>(valid[i]);
      if (at < 0 || static_cast<std::size_t>(at) >= segments[s].size()) return true;
      const std::uint8_t flag = flags[static_cast<std::size_t>(segments[s][static_cast<std::size_t>(at)])];
      if ((flag & algorithms::row_flag::kPositiveLabel) == 0) continue;
      const int group = (flag & algorithms::row_flag::kPrivileged) != 0     ? 0
                        : (flag & algorithms::row_flag::kUnprivileged) != 0 ? 1
                                                                            : -1;
      if (group < 0) continue;
      ++positives[group];
      if (common::py::truth(predicted_positive[i])) ++hits[group];
    }
    return algorithms::rate_difference_pvalue(hits[0], positives[0], hits[1], positives[1]) < level;
  };
  const double limited_level = algorithms::segment_level(nb::len(differences));
  for (auto [label, value] : nb::borrow<nb::dict>(differences)) {
    difference_segments.append(label);
    difference_values.append(value);
    if (real(value) > limited && rates_differ(label, limited_level)) {
      builder.reset();
      builder.issue_name = nb::str("limited_features_issue");
      builder.threshold = threshold_dict["limited_features_issue"];
      builder.segment = nb::borrow(label);
      builder.metric = equal_opportunity;
      builder.metric_value = nb::borrow(value);
      nb::object issue = builder.build();
      pipeline.attr("add_issue")(issue);
      limited_aggregate.attr("add_issue_found")(issue);
    } else {
      limited_aggregate.attr("metric") = equal_opportunity;
      limited_aggregate.attr("add_issue_tested")();
    }
  }
  tables.bias_metrics = frame_of({{"equal_opp_diff", difference_values}, {"segment", difference_segments}});
  tables.bias_metrics = with_column(tables.bias_metrics, "equal_opp_diff", tables.bias_metrics["equal_opp_diff"].attr("astype")("float64"));
  tables.bias_metrics = with_column(tables.bias_metrics, "segment", tables.bias_metrics["segment"].attr("astype")("int64"));
  tables.bias_metrics = with_column(tables.bias_metrics, "limited_features_issue", flag_above(tables.bias_metrics, "equal_opp_diff", self.attr("limited_features_threshold"),
                 "limited_features_issue", "no_issue"));
  write_issue_tables(store, tables);
}

}  // namespace pellar::core::pipelines::py
