#include "core/pipelines/py/rca_pipelines.hpp"
#include "core/pipelines/py/rca_step_arguments.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/parallel.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/py/base_decision_tree.hpp"
#include "core/algorithms/py/dataset_sweep_job.hpp"
#include "core/algorithms/py/drift_dataset_tree.hpp"
#include "core/algorithms/py/rca_trees.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/algorithms/py/tree_feature_frame.hpp"
#include "core/algorithms/segment_significance.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/distribution_utils.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/measures/py/drift_measures.hpp"
#include "core/measures/py/measure_function.hpp"
#include "core/measures/py/measure_records.hpp"
#include "core/snapshots/py/drift_columns_py.hpp"
#include "core/issues/py/issues.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/pipelines/py/checked_dataset.hpp"
#include "core/pipelines/py/drift_pipelines.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/threshold_engine.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"
#include "core/pipelines/py/pipeline_calls.hpp"
#include "core/pipelines/py/rca_step_support.hpp"
#include "core/pipelines/segment_search/drift_search_options.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;
using snapshots::py::builtin;
using snapshots::py::real_of;
using snapshots::py::split_pair;
using snapshots::py::text_of;

using namespace rca;

// ---------------------------------------------------------------- the drift steps

namespace {

const char* class_name(RcaFamily family) { return segment_search::rca_family_texts(family).step_class; }

// Whether every column of `frame` holds NumPy float64 values.
bool all_float64(nb::handle frame) {
  nb::object float64 = common::py::cached_module("numpy").attr("dtype")("float64");
  for (nb::handle dtype : nb::object(frame.attr("dtypes"))) {
    if (!dtype.equal(float64)) return false;
  }
  return true;
}

// The dataset's measured features among `names` (the ones both datasets measure) plus, when
// asked, the target column under `target_name`. A frame of float64 columns is held as one
// block, which the trees' conversion reads as it stands: a frame of a block per column would
// be copied into a further array of every row for the trees.
nb::object frame_of(nb::handle dataset, nb::handle target_name, bool with_target, bool roles_given, nb::handle names) {
  nb::object measured = datasets::py::measured_feature_names(dataset);
  // `names` is a part of the measured features: as many means all of them.
  const bool every_feature = nb::len(names) == nb::len(measured);
  // Without column roles the trees guess them from the frame's rows, so the frame must hold them.
  if (!with_target && roles_given && every_feature) {
    // Float64 features read by the trees from the dataset's table in the stacked row order:
    // no frame of the rows is made (the step's conversion scope holds them).
    nb::object features = algorithms::py::stacked_feature_frame(dataset);
    if (features.is_valid()) return features;
  }
  nb::handle pandas = common::py::cached_module("pandas");
  nb::object frame = pandas.attr("DataFrame")(datasets::py::measured_features(dataset, ""), "columns"_a = measured);
  // A column only one dataset measures (an id there, or absent) splits neither side's rows.
  if (!every_feature) frame = frame[nb::list(names)];
  if (with_target) {
    nb::object target = dataset.attr("target");
    if (!nb::hasattr(target, "index")) target = pandas.attr("Series")(target, "index"_a = frame.attr("index"));
    frame[target_name] = target;
  }
  if (!all_float64(frame)) return frame;
  return pandas.attr("DataFrame")(frame.attr("to_numpy")(), "index"_a = frame.attr("index"),
                                  "columns"_a = frame.attr("columns"), "copy"_a = false);
}

// Whether the histogram edges of a dataset's features may be drawn from its table: a
// library dataset whose class keeps every member the edges and its column accessors read.
bool edges_from_table(nb::handle dataset) {
  return algorithms::py::keeps_library_members(
      dataset,
      {"get_segment_data", "feature", "feature_training", "feature_validation", "feature_testing",
       "feature_combined_std", "feature_max", "feature_min", "number_of_samples", "data_backend", "target_name"});
}

// The edges `calculate_histogram_bin_breakpoints` gives a numeric source feature of both
// datasets, drawn from their tables: no segment values are made for the feature, nor kept in
// the datasets' caches. Nothing for another column.
std::optional<nb::object> table_breakpoints(nb::handle base, nb::handle comparison, nb::handle feature,
                                            std::int64_t samples) {
  const auto all = datasets::DatasetSegment::ALL;
  const auto base_values = algorithms::py::table_feature_sample(base, all, feature);
  if (!base_values) return std::nullopt;
  const auto comparison_values = algorithms::py::table_feature_sample(comparison, all, feature);
  if (!comparison_values) return std::nullopt;
  return snapshots::py::numbers_breakpoints(base_values->values, comparison_values->values, samples);
}

// The threshold interval of a planned measure or metric.
nb::object planned_interval(const segment_search::MeasureTrees& planned, nb::handle lookup, nb::handle name,
                            nb::handle step_interval) {
  switch (planned.source) {
    case segment_search::IntervalSource::kLookup:
      return lookup[name];
    case segment_search::IntervalSource::kDefault:
      return nb::make_tuple(planned.default_interval.lower, planned.default_interval.upper);
    case segment_search::IntervalSource::kStep:
      break;
  }
  return nb::borrow(step_interval);
}

// The settings of the drift step `self`, of the class its family binds.
const RcaDriftStep& drift_step(nb::handle self, RcaFamily family) {
  switch (family) {
    case RcaFamily::kFeature:
      return native<RCAFeatureDriftSegmentsStep>(self);
    case RcaFamily::kTarget:
      return native<RCATargetDriftSegmentsStep>(self);
    case RcaFamily::kConcept:
      break;
  }
  return native<RCAConceptDriftSegmentsStep>(self);
}

}  // namespace

void RcaDriftStep::init(nb::handle self, RcaFamily family, nb::object base_dataset, nb::object comparison_dataset,
                        nb::object min_segment_size, nb::object max_tree_depth, nb::object threshold_lower,
                        nb::object threshold_upper, nb::object threshold_lookup, nb::object ignore_upper,
                        nb::object ignore_lower, nb::object encoders, nb::object drift_measures_list,
                        nb::object features, nb::object find_most_granular, nb::kwargs kwargs) {
  Step::check_concrete(self);
  require_both_datasets(family, base_dataset, comparison_dataset);
  check_sides(ignore_upper, ignore_lower);
  refuse_unknown_drift_step_options(family, kwargs, drift_measures_list, base_dataset, comparison_dataset);
  RcaDriftStep& step = being_set_up<RcaDriftStep>(self);
  step.base_dataset = base_dataset;
  step.comparison_dataset = comparison_dataset;
  step.threshold_interval = nb::make_tuple(threshold_lower, threshold_upper);
  // Without a size the step takes its pipeline's default: 2% of the base rows.
  step.group_threshold =
      min_segment_size.is_none() ? default_size(base_dataset.attr("number_of_samples")) : min_segment_size;
  step.max_tree_depth = max_tree_depth;
  step.threshold_lookup = threshold_lookup;
  step.ignore_lower = ignore_lower;
  step.ignore_upper = ignore_upper;
  step.encoders = encoders;
  step.measures_list = drift_measures_list.is_none() ? nb::object(nb::list()) : drift_measures_list;
  step.find_most_granular = find_most_granular;
  step.kwargs = nb::dict(kwargs);
  if (family != RcaFamily::kTarget) {
    step.features =
        features.is_none() ? datasets::py::shared_measured_feature_names(base_dataset, comparison_dataset) : features;
  }
}

void RcaDriftStep::run(nb::handle self, RcaFamily family, nb::handle log, nb::handle pipeline) {
  const PipelineCalls calls(pipeline);
  calls.add_tag(nb::str(segment_search::rca_family_texts(family).tag));
  const RcaDriftStep& step = drift_step(self, family);
  nb::object base = step.base_dataset;
  nb::object comparison = step.comparison_dataset;
  // Datasets that are not pandas-backed are searched by the dataset trees, through the
  // dataset interface; the concept-drift tree has no such form.
  const bool pandas_backend = is_pandas(base);
  if (!pandas_backend && family == RcaFamily::kConcept) refuse_backend(base);
  SegmentLabels labels;
  nb::object extras = step.kwargs;
  // The trees look an encoder up by its column's key.
  nb::object encoders = algorithms::py::keyed_by_column_keys(step.encoders);

  // The datasets' readers, natively where their classes keep the library's own.
  const snapshots::py::ScanDataset base_reads(base);
  const snapshots::py::ScanDataset comparison_reads(comparison);
  nb::object target_name = base_reads.target_name();
  const bool with_target = family != RcaFamily::kFeature;
  // The step's frames are converted once and shared by all its trees.
  algorithms::py::FrameConversionScope conversions;
  nb::object categorical_features = base.attr("categorical_features");
  nb::list categorical;
  nb::list continuous = common::py::as_list(CheckedDataset(base).continuous_features());
  // A date feature is cut at thresholds over its instants, as a continuous one.
  nb::object continuous_features = nb::tuple(continuous);
  // The trees split on the features both datasets measure.
  nb::list shared = datasets::py::shared_measured_feature_names(base, comparison);
  // The trees know a column by its name's text (`column_key`): no two may be written alike.
  snapshots::py::refuse_columns_written_alike(class_name(family), base, comparison, with_target);
  for (nb::handle name : shared) {
    if (contains(categorical_features, name)) {
      categorical.append(name);
    } else if (!contains(continuous_features, name)) {
      continuous.append(name);
    }
  }
  bool roles_given = false;
  for (nb::handle names : {nb::handle(categorical), nb::handle(continuous)}) {
    for (nb::handle name : names) roles_given = roles_given || !algorithms::py::plain_text(name).empty();
  }
  nb::object base_frame = pandas_backend ? frame_of(base, target_name, with_target, roles_given, shared) : nb::none();
  nb::object comparison_frame =
      pandas_backend ? frame_of(comparison, target_name, with_target, roles_given, shared) : nb::none();
  nb::object group_threshold = builtin("int")(step.group_threshold);

  nb::list features;
  if (family == RcaFamily::kTarget) {
    features.append(target_name);
    log.attr("info")("RCA target drift scan.");
  } else {
    features = common::py::as_list(step.features);
  }
  nb::object measures = step.measures_list;
  // With the default measures, a feature is searched only with the measures that can compare
  // its values (a text is not tested by a measure of numbers), as the drift scan does; of the
  // measures a caller names, the library's measures of numbers skip a text too, the caller's own
  // are searched on every feature.
  const bool defaults = family != RcaFamily::kConcept && measures.is(measures::py::drift_measures_registry());
  std::vector<nb::object> feature_measures;
  std::vector<std::vector<segment_search::SearchedMeasure>> searched;
  for (nb::handle feature : features) {
    nb::object chosen =
        family == RcaFamily::kConcept
            ? measures
            : nb::object(measures::py::measures_for_values(
                  measures, snapshots::py::numeric_on_both(base, comparison, feature), feature, log, !defaults));
    std::vector<segment_search::SearchedMeasure>& named = searched.emplace_back();
    for (nb::handle measure : chosen) {
      std::string name = name_of(measure);
      const bool in_lookup = contains(step.threshold_lookup, nb::str(name.c_str()));
      named.push_back({std::move(name), in_lookup});
    }
    feature_measures.push_back(std::move(chosen));
  }
  const segment_search::DriftTreePlan plan = segment_search::plan_drift_trees(
      family, searched, common::py::truth(step.ignore_lower), common::py::truth(step.ignore_upper));
  std::vector<nb::object> aggregates(plan.aggregates);
  const bool debug_on = common::py::truth(log.attr("isEnabledFor")(10));
  TreeRun run(log, rca_growth());
  // Probed once for the run: datasets whose classes replace none of what the edges read.
  const bool table_edges =
      pandas_backend && family != RcaFamily::kConcept && edges_from_table(base) && edges_from_table(comparison);
  run.set_trees(std::max<std::size_t>(plan.trees, 1));
  // The dataset trees of a feature ask about the same sides at their roots (and wherever they
  // split alike): they share the answers.
  auto side_memo = std::make_shared<algorithms::py::DriftSideMemo>();
  side_memo->base = base;
  side_memo->comparison = comparison;
  // The dataset trees of the step grow side by side, each level of all of them asked together.
  if (!pandas_backend) {
    run.grow_together([side_memo](const std::vector<nb::handle>& trees) {
      algorithms::py::grow_drift_trees_side_by_side(trees, side_memo);
    });
  }
  run.run_all([&] {
    std::size_t feature_index = 0;
    for (nb::handle feature : features) {
      const std::vector<segment_search::MeasureTrees>& feature_plan = plan.features[feature_index];
      nb::object measures_of_feature = feature_measures[feature_index++];
      if (family == RcaFamily::kFeature) run.info("RCA drift scan for feature " + text_of(feature));
      if (family == RcaFamily::kConcept) run.info("RCA concept drift scan for feature " + text_of(feature));
      // The bin edges of a feature, once for all its trees.
      nb::object breakpoints = nb::none();
      nb::object is_categorical = nb::none();
      if (family != RcaFamily::kConcept) {
        // Date-times in both datasets are measured as the numbers of their nanoseconds, which
        // the trees hold them as.
        const bool datetimes = pandas_backend && snapshots::py::datetimes_on_both(base, comparison, feature);
        const bool categorical_column = family == RcaFamily::kTarget
                                            ? base_reads.target_categorical()
                                            : !datetimes && contains(categorical_features, feature);
        is_categorical = family == RcaFamily::kTarget ? nb::object(nb::bool_(base_reads.target_categorical()))
                         : datetimes                  ? nb::object(nb::bool_(false))
                                                      : nb::object(base.attr("is_categorical_feature")(feature));
        if (datetimes) {
          breakpoints =
              snapshots::py::numbers_breakpoints(datasets::py::datetime_numbers(base_reads.feature(feature)),
                                                 datasets::py::datetime_numbers(comparison_reads.feature(feature)),
                                                 base_reads.number_of_samples() + comparison_reads.number_of_samples());
        } else if (!categorical_column && pandas_backend) {
          std::optional<nb::object> from_tables;
          if (table_edges) {
            from_tables = table_breakpoints(base, comparison, feature,
                                            base_reads.number_of_samples() + comparison_reads.number_of_samples());
          }
          breakpoints =
              from_tables ? *from_tables
                          : core::datasets::py::calculate_histogram_bin_breakpoints(base, comparison, feature, "scott");
        }
      }
      std::size_t measure_index = 0;
      for (nb::handle measure : measures_of_feature) {
        const segment_search::MeasureTrees& measure_plan = feature_plan[measure_index++];
        const std::string measure_name = name_of(measure);
        run.info("Measure = " + measure_name);
        nb::object measure_interval = planned_interval(measure_plan, step.threshold_lookup,
                                                       nb::str(measure_name.c_str()), step.threshold_interval);
        auto [lower, upper] = split_pair(measure_interval);
        for (const segment_search::SideTree& side_tree : measure_plan.trees) {
          const bool maximize = side_tree.maximize;
          nb::object threshold = side_tree.upper ? upper : lower;
          if (!breakpoints.is_none() && debug_on) {
            run.debug("Calculated breakpoints for " + text_of(feature) + " - " + text_of(breakpoints));
          }
          // The settings both trees take; a pandas tree reads the step's frames, a dataset tree
          // the datasets through the dataset interface.
          nb::dict config;
          config["score_feature"] = algorithms::py::column_key(feature);
          config["threshold"] = threshold;
          config["min_samples"] = group_threshold;
          config["measure"] = measure;
          config["maximize"] = nb::bool_(maximize);
          config["find_most_granular"] = step.find_most_granular;
          // The step's depth bound is the trees' own unless the caller's settings name one.
          if (!contains(extras, nb::str("max_depth"))) config["max_depth"] = step.max_tree_depth;
          if (!encoders.is_none()) config["encoders"] = encoders;
          if (!pandas_backend) {
            config["base_dataset"] = base;
            config["comparison_dataset"] = comparison;
            // The measure is told how the score feature is read, as the pandas trees are.
            if (!is_categorical.is_none()) config["is_categorical"] = is_categorical;
          } else if (family == RcaFamily::kConcept) {
            config["x"] = base_frame;
            config["y"] = comparison_frame;
            config["categorical"] = categorical_features;
            config["continuous"] = continuous;
            config["target_feature"] = algorithms::py::column_key(target_name);
            config["target_categorical"] = nb::bool_(base_reads.target_categorical());
          } else {
            config["x"] = base_frame;
            config["y"] = comparison_frame;
            config["breakpoints"] = breakpoints;
            config["is_categorical"] = is_categorical;
            config["continuous"] = continuous;
            config["categorical"] = categorical;
          }
          run.info(segment_search::search_line(maximize, text_of(threshold)));
          const std::string what = segment_search::tree_label(text_of(feature) + " for " + measure_name, maximize);
          auto make = [&]() -> nb::object {
            if (!pandas_backend) {
              nb::object tree = build_tree<algorithms::py::DriftDatasetTree>("PellarDriftDecisionTree", config, extras);
              algorithms::py::DriftDatasetTree* own = nullptr;
              if (nb::try_cast<algorithms::py::DriftDatasetTree*>(tree, own) && own != nullptr)
                own->side_memo = side_memo;
              return tree;
            }
            return family == RcaFamily::kConcept
                       ? build_tree<algorithms::py::ConceptDriftDecisionTree>("PellarConceptDriftDecisionTree", config,
                                                                              extras)
                       : build_tree<algorithms::py::DriftDecisionTree>("PellarDriftDecisionTree", config, extras);
          };
          nb::object feature_object = nb::borrow(feature);
          nb::object measure_object = nb::borrow(measure);
          nb::object interval = measure_interval;
          const std::string issue_name = side_tree.issue_name;
          const std::size_t aggregate_index = side_tree.aggregate;
          auto book = [&, feature_object, measure_object, interval, issue_name, aggregate_index](nb::handle critical,
                                                                                                 nb::handle all) {
            auto [segment_masks, segment_rules] = name_segments(all, labels);
            nb::object& aggregate = aggregates[aggregate_index];
            if (!aggregate.is_valid())
              aggregate = new_aggregate(calls, issue_name, "measure", measure_object, interval);
            if (family == RcaFamily::kTarget) {
              nb::handle features = issues::py::issue_aggregate_of(aggregate).features;
              if (PySet_Add(features.ptr(), target_name.ptr()) != 0) throw nb::python_error();
            }
            update_segments(segment_masks, segment_rules, all, critical, pipeline, nb::str(issue_name.c_str()),
                            interval, feature_object, nb::none(), measure_object, aggregate);
          };
          run.add(make, book, what);
        }
      }
    }
  });
}

}  // namespace pellar::core::pipelines::py
