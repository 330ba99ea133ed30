/*
 * Sets up the leakage pipelines over a parent pipeline's data, runs them and turns the segments
 * they find into saved ones. Each `init` fills the native settings, builds a default step list
 * when the caller gave none, and ends in `finish`, which runs the base set-up and adds a tag.
 * `run_leakage` runs the steps first and saves segments afterwards, because
 * `save_leakage_segments` reads the masks and rules from the store. The measure's name travels
 * from the settings or the leakage step to the tags of the saved segments.
 */
#include "core/pipelines/py/leakage_pipelines.hpp"

#include <string>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/issues/py/issues.hpp"
#include "core/pipelines/py/bias_label_steps.hpp"
#include "core/pipelines/py/drift_pipelines.hpp"
#include "core/pipelines/py/identify_pipelines.hpp"
#include "core/pipelines/py/leakage_steps.hpp"
#include "core/pipelines/py/pipeline_calls.hpp"
#include "core/pipelines/segment_labels.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

// Builds a new list on each call, so a change made to one step's definition cannot reach another
// pipeline.
nb::object default_group_def() {
  nb::list names;
  names.append("cluster_level");
  names.append("feature_level");
  return names;
}

// Only None selects the fallback: an empty list given by the caller is kept as it is.
nb::object or_default(nb::handle given, nb::object fallback) { return given.is_none() ? fallback : nb::borrow(given); }

// Any false value, not just None, selects `numpy.corrcoef`. A metric given here needs a
// `__name__`, since `save_leakage_segments` tags segments with it; the default gives the tag
// "corrcoef".
nb::object metric_or_corrcoef(nb::handle given) {
  return common::py::truth(given) ? nb::borrow(given) : nb::object(common::py::cached_module("numpy").attr("corrcoef"));
}

// The base set-up over the parent's data, then the pipeline's tag.
void finish(nb::handle self, nb::handle pipeline, nb::handle store, nb::object steps, nb::kwargs kwargs,
            const char* tag) {
  // The base set-up comes before the tag, which is added through the pipeline that set-up has
  // prepared.
  initialize_over_parent(self, pipeline, store, steps, kwargs);
  PipelineCalls(self).add_tag(nb::str(tag));
}

// The constructor body shared by the target and demographic pipelines, which differ here only in
// `step_type`, the class of the leakage step to build.
void init_custom(nb::handle self, CustomLeakageSettings s, nb::kwargs kwargs, nb::handle step_type) {
  CustomLeakagePipeline& own = being_set_up<CustomLeakagePipeline>(self);
  own.random_seed = s.random_seed;
  own.issue_threshold = s.issue_threshold;
  own.group_threshold = s.group_threshold;
  nb::object steps = nb::borrow(s.steps);
  // An empty list counts as no steps, so it gets the defaults too.
  if (!common::py::truth(s.steps)) {
    nb::object label =
        nb::type<GetGroupLabelStep>()(s.nr_groups, s.cluster_labels, or_default(s.group_def, default_group_def()));
    nb::object leakage =
        step_type("cont_cont_measure"_a = s.cont_cont_measure, "cat_cat_measure"_a = s.cat_cat_measure,
                  "cat_cont_measure"_a = s.cat_cont_measure, "binary_cont_measure"_a = s.binary_cont_measure,
                  "issue_threshold"_a = own.issue_threshold, "group_threshold"_a = own.group_threshold);
    // Kept besides the list so that `save_leakage_segments` can ask the leakage step which measure
    // it used. With steps from the caller neither member is assigned here, and no measure name is
    // taken from those steps.
    own.label_step = label;
    own.leakage_step = leakage;
    nb::list list;
    list.append(label);
    list.append(leakage);
    steps = list;
  }
  finish(self, s.pipeline, s.store, steps, kwargs, "IdentifyDataLeakage");
}

using common::py::text_of;

// The native part of a custom-measure pipeline (read through its bound class).
const CustomLeakagePipeline& custom_pipeline(nb::handle self) {
  // Whatever is not a target pipeline is read as a demographic one, so callers must rule out other
  // classes first.
  if (nb::isinstance<IdentifyTargetLeakagePipeline>(self)) return native<IdentifyTargetLeakagePipeline>(self);
  return native<IdentifyDemographicLeakagePipeline>(self);
}

}  // namespace

void IdentifyLeakagePipeline::init(nb::handle self, nb::object pipeline, nb::object nr_groups,
                                   nb::object cluster_labels, nb::object group_def, nb::object steps, nb::object store,
                                   nb::object issue_metric, nb::object random_seed, nb::object issue_threshold,
                                   nb::object group_threshold, nb::kwargs kwargs) {
  IdentifyLeakagePipeline& own = being_set_up<IdentifyLeakagePipeline>(self);
  // Resolved once, so that the member and both leakage steps hold the same callable and the
  // segment tag names the metric that was handed to the steps.
  nb::object metric = metric_or_corrcoef(issue_metric);
  own.issue_metric = metric;
  own.random_seed = random_seed;
  own.issue_threshold = issue_threshold;
  own.group_threshold = group_threshold;
  nb::object chosen = steps;
  if (!common::py::truth(steps)) {
    nb::list list;
    list.append(nb::type<GetGroupLabelStep>()(nr_groups, cluster_labels, or_default(group_def, default_group_def())));
    list.append(nb::type<TargetLeakageStep>()(metric, own.issue_threshold, own.group_threshold));
    list.append(nb::type<DemographicLeakageStep>()(metric, own.issue_threshold, own.group_threshold));
    chosen = list;
  }
  finish(self, pipeline, store, chosen, kwargs, "IdentifyDataLeakage");
}

void IdentifyFeatureLeakPipelineAuto::init(nb::handle self, nb::object pipeline, nb::object steps, nb::object store,
                                           nb::object issue_metric, nb::object random_seed, nb::kwargs kwargs) {
  IdentifyFeatureLeakPipelineAuto& own = being_set_up<IdentifyFeatureLeakPipelineAuto>(self);
  nb::object metric = metric_or_corrcoef(issue_metric);
  own.issue_metric = metric;
  own.random_seed = random_seed;
  nb::object chosen = steps;
  if (!common::py::truth(steps)) {
    nb::list list;
    // This constructor takes no thresholds, so they are fixed here. The group threshold of 1000 is
    // repeated in the two leakage steps below, after their issue threshold of 0.9.
    list.append(nb::type<GetTreeSegmentLabelStep>()("proxy_threshold"_a = 0.6, "skew_threshold"_a = 0.2,
                                                    "correlation_threshold"_a = 0.2, "group_threshold"_a = 1000,
                                                    "max_tree_depth"_a = 5));
    list.append(nb::type<TargetLeakageStep>()(metric, 0.9, 1000));
    list.append(nb::type<DemographicLeakageStep>()(metric, 0.9, 1000));
    chosen = list;
  }
  finish(self, pipeline, store, chosen, kwargs, "IdentifyDataLeakageAuto");
}

void IdentifyTargetLeakagePipeline::init(nb::handle self, CustomLeakageSettings settings, nb::kwargs kwargs) {
  // Looked up before the call below, because `kwargs` is moved into it and can no longer be
  // queried afterwards.
  const bool ignored = kwargs.contains("issue_threshold");
  init_custom(self, std::move(settings), std::move(kwargs), nb::type<TargetCustomMetricLeakageStep>());
  // The target pipeline's threshold is `leak_threshold`; the other name reaches the base only.
  if (ignored) {
    self.attr("log").attr("warning")(
        "IdentifyTargetLeakagePipeline takes its threshold as leak_threshold; issue_threshold is ignored.");
  }
}

void IdentifyDemographicLeakagePipeline::init(nb::handle self, CustomLeakageSettings settings, nb::kwargs kwargs) {
  init_custom(self, std::move(settings), std::move(kwargs), nb::type<DemographicCustomMetricLeakageStep>());
}

void run_leakage(nb::handle self) {
  run_identify(self);
  // Called through the Python attribute, so a subclass's `save_segments` is honoured. If the run
  // raises, nothing is saved.
  self.attr("save_segments")();
}

// Adds one segment to the pipeline for each distinct rule text. Every label in the masks must also
// have an entry in the rules.
void save_leakage_segments(nb::handle self) {
  nb::object store = self.attr("store");
  nb::object masks = store.attr("segment_masks");
  nb::object rules = store.attr("segment_business_rules");
  nb::set tags;
  if (nb::isinstance<IdentifyLeakagePipeline>(self)) {
    tags.add(native<IdentifyLeakagePipeline>(self).issue_metric.attr("__name__"));
  } else if (nb::object step = custom_pipeline(self).leakage_step; !step.is_none()) {
    // The step's own record of the measure is used here, not a setting of the pipeline; while it
    // is None the segments carry no tags.
    nb::object used = step.attr("issue_measure_used");
    if (!used.is_none()) tags.add(used.attr("__name__"));
  }
  const PipelineCalls calls(self);
  // Two labels with one rule text describe one segment: the first label's.
  SegmentLabels rules_seen;
  issues::py::SegmentBuilder builder;
  for (nb::handle label : masks) {
    nb::object rule = rules[label];
    // A text seen before leaves the size unchanged, which marks the label as a repeat. With rules
    // "a", "b", "a" for labels 0, 1, 2 the size goes 1, 2, 2, so label 2 is skipped and its mask
    // is not saved.
    const std::int64_t known = rules_seen.size();
    rules_seen.label_of(text_of(rule));
    if (rules_seen.size() == known) continue;
    // One builder serves all labels, so it is emptied first to keep the previous label's mask and
    // rule out of this segment.
    builder.reset();
    builder.name = nb::borrow(label);
    builder.business_rule = rule;
    builder.add_mask(masks[label]);
    builder.tags = tags;
    builder.is_global = nb::bool_(false);
    calls.add_segment(builder.build());
  }
}

// The order is fixed, target data first and demographic data second, as callers can tell the two
// apart only by position.
nb::object leakage_issues_pair(nb::handle self) {
  nb::object store = self.attr("store");
  return nb::make_tuple(nb::object(store.attr("target_leakage_data")),
                        nb::object(store.attr("demographic_leakage_data")));
}

}  // namespace pellar::core::pipelines::py
