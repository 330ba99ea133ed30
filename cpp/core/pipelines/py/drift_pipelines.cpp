/*
 * Measures how far a comparison dataset has moved from a base one, for the features, the target
 * and the concept, and builds the pipelines that run those measures and test the outcome. A
 * pipeline's constructor checks and keeps its settings, picks a store and hands itself to the base
 * pipeline with no steps. Its `init_steps` then reads those kept settings to build a calculation
 * step followed by a test step, so the constructor must have run first. The steps share the
 * pipeline's store: a calculation step makes sure of the global segment, then leaves its values
 * under a fixed entry name, which is why it is placed ahead of the test.
 */
#include "core/pipelines/py/drift_pipelines.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/concept_significance.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/distribution_utils.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/measures/py/drift_measures.hpp"
#include "core/measures/py/measure_records.hpp"
#include "core/store/py/store.hpp"
#include "core/pipelines/py/global_segment.hpp"
#include "core/snapshots/py/drift_columns_py.hpp"
#include "core/snapshots/py/scan_support.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;
using snapshots::py::builtin;
using snapshots::py::numeric_on_both;
using snapshots::py::real_of;
using snapshots::py::split_pair;
using snapshots::py::text_of;

namespace {

nb::object new_store(nb::handle parent) { return core::store::py::new_store(nb::borrow(parent)); }

// A measure's answer as (name, value): a DriftMeasure record, or any pair.
std::pair<nb::object, nb::object> name_and_value(nb::handle answer) {
  // Both attributes must be there for the answer to count as a record; one that has only a name or
  // only a value is unpacked as a pair instead.
  if (nb::hasattr(answer, "name") && nb::hasattr(answer, "value")) {
    return {answer.attr("name"), answer.attr("value")};
  }
  return split_pair(answer);
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

nb::object chosen_store(nb::handle store, nb::handle parent) {
  // An explicit store wins even when a parent is given as well; the parent's own store is then not
  // looked at.
  if (!store.is_none()) return nb::borrow(store);
  if (!parent.is_none()) return new_store(store_of(parent));
  return new_store(nb::none());
}

void prepare_global_segment(nb::handle store, nb::handle base_dataset) {
  // The call stands first in the condition because it changes the store: the "all" entries are
  // wanted even when there is no base dataset to take a size from. When it answers false, any size
  // the store already holds is left as it is.
  if (ensure_global_segment_entries(store) && !base_dataset.is_none()) {
    set_store_entry(store, "global_segment_size", base_dataset.attr("number_of_samples"));
  }
}

// The dict `named` is a reference to the caller's own Python dict, so the extras are merged into
// that dict and stay there after the call. Callers therefore pass a dict made for this one call.
// `args` has to be a tuple, as PyObject_Call requires.
nb::object call_with_extras(nb::handle callable, nb::handle args, nb::dict named, nb::handle extras,
                            const char* callee) {
  if (!extras.is_none()) {
    // Going through Python's dict() accepts a mapping or an iterable of pairs, and iterates over a
    // copy rather than the caller's object.
    for (auto [key, value] : nb::borrow<nb::dict>(builtin("dict")(extras))) {
      if (named.contains(key)) {
        throw common::TypeMismatch(std::string(callee) + "() got multiple values for keyword argument '" +
                                   text_of(key) + "'");
      }
      named[key] = value;
    }
  }
  // PyObject_Call returns a new reference, which `steal` takes over without another increment. On
  // failure it returns null with the Python error set, and `python_error` carries that same
  // exception on to the caller.
  PyObject* result = PyObject_Call(callable.ptr(), args.ptr(), named.ptr());
  if (result == nullptr) throw nb::python_error();
  return nb::steal(result);
}

// Merges the extras into `named`, then picks out the seven settings the base pipeline takes. Other
// keys are not read here, so a drift pipeline can pass on its whole kwargs, including settings
// meant for its measures.
void initialize_base(nb::handle self, nb::dict named, nb::handle extras) {
  if (!extras.is_none()) {
    for (auto [key, value] : nb::borrow<nb::dict>(builtin("dict")(extras))) {
      if (named.contains(key)) {
        throw common::TypeMismatch("__init__() got multiple values for keyword argument '" + text_of(key) + "'");
      }
      named[key] = value;
    }
  }
  // A key that is present wins even when its value is None; the fallback only stands in for a
  // missing key.
  auto get = [&](const char* key, nb::object fallback) {
    return named.contains(key) ? nb::object(named[key]) : fallback;
  };
  Pipeline::initialize(self, get("name", nb::none()), get("steps", nb::none()), get("store", nb::none()),
                       get("inherit_store", nb::none()), get("parent_pipeline", nb::none()),
                       get("record_to_db", nb::bool_(true)), get("issue_storage_limit", nb::int_(kDefaultIssueLimit)));
}

// ---------------------------------------------------------------- the calculation steps

namespace {

void log_breakpoints(nb::handle log, nb::handle name, nb::handle breakpoints) {
  // Level 10 is DEBUG in Python's logging. Asking first avoids turning a long list of breakpoints
  // into text that would not be logged.
  if (common::py::truth(log.attr("isEnabledFor")(10))) {
    log.attr("debug")("Calculated breakpoints for " + text_of(name) + " - " + text_of(breakpoints));
  }
}

// The feature and target steps both get their histogram bins here, so a change of the bin rule
// reaches both.
nb::object breakpoints_of(nb::handle base, nb::handle comparison, nb::handle name) {
  return core::datasets::py::calculate_histogram_bin_breakpoints(base, comparison, name, "scott");
}

// A measure registry of the measures module (the default of a pipeline's measures), which
// users extend in place.
nb::object registry(std::string_view name) {
  // Any name but the concept one gives the feature and target registry. The steps compare their
  // measures with that object by identity, so a copy of the registry counts as the caller's own
  // list.
  return name == "CONCEPT_DRIFT_MEASURES" ? measures::py::concept_drift_measures_registry()
                                          : measures::py::drift_measures_registry();
}

// A measure called on two columns with the step's settings; answers (name, value).
std::pair<nb::object, nb::object> measured(nb::handle measure, nb::handle base_values, nb::handle comparison_values,
                                           nb::handle categorical, nb::handle breakpoints, nb::handle kwargs) {
  // A new dict for each call keeps the merged kwargs from reaching the next measure's arguments,
  // where they would be refused as duplicates. For the same reason, kwargs that name
  // `is_categorical` or `breakpoints` raise an error.
  nb::dict named;
  named["is_categorical"] = categorical;
  named["breakpoints"] = breakpoints;
  nb::object result =
      call_with_extras(measure, nb::make_tuple(base_values, comparison_values), named, kwargs, "measure");
  return name_and_value(result);
}

}  // namespace

void CalculateDriftMetricsStep::init(nb::handle self, nb::object datasets, nb::object drift_measures,
                                     nb::object features, nb::kwargs kwargs) {
  Step::check_concrete(self);
  CalculateDriftMetricsStep& step = being_set_up<CalculateDriftMetricsStep>(self);
  step.kwargs = nb::dict(kwargs);
  step.datasets = datasets;
  step.drift_measures = drift_measures;
  if (datasets.is_none()) throw common::InvalidArgument("The drift calculation step needs a pair of datasets.");
  nb::object base = datasets[0];
  nb::object comparison = datasets[1];
  // The common features in the base dataset's order, so that every run visits them alike.
  nb::list names;
  // A requested name that the datasets do not share is dropped without an error, and the order of
  // `features` has no effect. With shared names a, b, c and a request for c, x, a, the step keeps
  // a, c.
  for (nb::handle name : datasets::py::shared_measured_feature_names(base, comparison)) {
    if (features.is_none() || common::py::sequence_contains(features, name)) names.append(name);
  }
  // Having nothing to measure is refused at construction, before any run. An empty `features` list
  // also ends here, with the second message, since it is not None yet matches no name.
  if (names.size() == 0) {
    throw common::InvalidArgument(features.is_none()
                                      ? "Cannot run feature drift as the datasets  have no features in common."
                                      : "Cannot run feature drift as the datasets  have no features in common present "
                                        "in  specified feature list.");
  }
  step.features = names;
}

// Builds a mapping of feature to measure name to value. For each feature it narrows the measures
// to those that suit the column, settles the column's kind and breakpoints once, and then calls
// every remaining measure with them.
void CalculateDriftMetricsStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  const CalculateDriftMetricsStep& step = native<CalculateDriftMetricsStep>(self);
  auto [base, comparison] = split_pair(step.datasets);
  nb::object store = store_of(pipeline);
  prepare_global_segment(store, base);
  nb::object measures = step.drift_measures;
  nb::object kwargs = step.kwargs;
  // The base dataset alone decides which features are categorical; the comparison dataset's own
  // list is not consulted.
  nb::object categorical = base.attr("categorical_features");
  // Tested by identity, not equality: a caller's list with the same measures as the registry still
  // counts as an explicit choice, and `measures_for_values` is told so through its last argument.
  const bool defaults = measures.is(registry("DRIFT_MEASURES"));
  nb::dict result;
  for (nb::handle name : step.features) {
    nb::dict inner;
    // The inner mapping is stored before it is filled; both names refer to one dict, so later
    // values show up in the result. A feature left with no suitable measure keeps an empty
    // mapping.
    result[name] = inner;
    nb::object feature_measures =
        measures::py::measures_for_values(measures, numeric_on_both(base, comparison, name), name, log, !defaults);
    nb::object base_values = base.attr("feature")(name);
    nb::object comparison_values = comparison.attr("feature")(name);
    // Date-times in both datasets reach the measures as the numbers of their nanoseconds.
    const bool datetimes = snapshots::py::datetimes_on_both(base, comparison, name);
    // Date-times take precedence: a feature listed as categorical is still measured as numbers
    // when it holds date-times in both datasets.
    const bool is_categorical = !datetimes && common::py::sequence_contains(categorical, name);
    nb::object breakpoints = nb::none();
    if (datetimes) {
      base_values = datasets::py::datetime_numbers(base_values);
      comparison_values = datasets::py::datetime_numbers(comparison_values);
      // Breakpoints are worked out from the converted numbers, not from the datasets, whose
      // columns still hold date-times. The last argument is the sample count of both together:
      // 1000 and 500 samples give 1500.
      breakpoints =
          snapshots::py::numbers_breakpoints(base_values, comparison_values,
                                             nb::cast<std::int64_t>(base.attr("number_of_samples")) +
                                                 nb::cast<std::int64_t>(comparison.attr("number_of_samples")));
      log_breakpoints(log, name, breakpoints);
    } else if (!is_categorical) {
      // Only numeric features get here; a categorical one reaches its measures with None as
      // breakpoints.
      breakpoints = breakpoints_of(base, comparison, name);
      log_breakpoints(log, name, breakpoints);
    }
    // All measures of a feature see the same columns and breakpoints, so their values rest on the
    // same bins.
    for (nb::handle measure : feature_measures) {
      auto [measure_name, value] =
          measured(measure, base_values, comparison_values, nb::bool_(is_categorical), breakpoints, kwargs);
      // Measures are told apart by name alone; if two answer with the same name, the later value
      // replaces the earlier one.
      inner[measure_name] = value;
    }
  }
  // The entry is written once, after the last feature, so a measure that raises leaves no partial
  // result in the store.
  set_store_entry(store, "drift_measures", result);
  log.attr("info")("Calculated drift measures. " + text_of(result));
}

void CalculateTargetDriftMetricsStep::init(nb::handle self, nb::object datasets, nb::object drift_measures,
                                           nb::kwargs kwargs) {
  Step::check_concrete(self);
  CalculateTargetDriftMetricsStep& step = being_set_up<CalculateTargetDriftMetricsStep>(self);
  step.datasets = datasets;
  step.drift_measures = drift_measures;
  step.kwargs = nb::dict(kwargs);
}

// Works like the feature run but on one column, so the stored mapping goes straight from measure
// name to value, with no level for features.
void CalculateTargetDriftMetricsStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  const CalculateTargetDriftMetricsStep& step = native<CalculateTargetDriftMetricsStep>(self);
  auto [base, comparison] = split_pair(step.datasets);
  nb::object store = store_of(pipeline);
  prepare_global_segment(store, base);
  nb::object kwargs = step.kwargs;
  nb::dict result;
  nb::object target_name = base.attr("target_name");
  nb::object measures = step.drift_measures;
  // The identity test in the last argument is evaluated before the assignment, so it still sees
  // the step's own list and not the narrowed one.
  measures = measures::py::measures_for_values(measures, numeric_on_both(base, comparison, target_name), target_name,
                                               log, !measures.is(registry("DRIFT_MEASURES")));
  for (nb::handle measure : measures) {
    nb::object base_target = base.attr("target");
    nb::object comparison_target = comparison.attr("target");
    nb::object categorical = base.attr("target_categorical");
    nb::object breakpoints = nb::none();
    // The base dataset's flag settles the kind of the target for both datasets. A categorical
    // target is measured without breakpoints.
    if (!common::py::truth(categorical)) {
      breakpoints = breakpoints_of(base, comparison, target_name);
      log_breakpoints(log, target_name, breakpoints);
    }
    auto [measure_name, value] = measured(measure, base_target, comparison_target, categorical, breakpoints, kwargs);
    result[measure_name] = value;
  }
  set_store_entry(store, "target_drift_measure_values", result);
  log.attr("info")("Calculated target drift measures.");
}

void CalculateConceptDriftMetricsStep::init(nb::handle self, nb::object datasets, nb::object concept_drift_measures,
                                            nb::object threshold_on_significance, nb::object number_of_bins,
                                            nb::kwargs kwargs) {
  Step::check_concrete(self);
  CalculateConceptDriftMetricsStep& step = being_set_up<CalculateConceptDriftMetricsStep>(self);
  step.datasets = datasets;
  step.concept_drift_measures = concept_drift_measures;
  step.threshold_on_significance = threshold_on_significance;
  step.number_of_bins = number_of_bins;
  step.kwargs = nb::dict(kwargs);
}

// Each feature comes with two tables, one per dataset. A measure is applied column by column to
// the pair, and a single one of the resulting distances is kept as its value for the feature.
void CalculateConceptDriftMetricsStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  const CalculateConceptDriftMetricsStep& step = native<CalculateConceptDriftMetricsStep>(self);
  nb::object base = step.datasets[0];
  nb::object comparison = step.datasets[1];
  nb::object store = store_of(pipeline);
  prepare_global_segment(store, base);
  // The measures' tables and each feature's test of whether their change is more than
  // chance, from one pass over the datasets; the test step reads the p-values.
  core::datasets::py::ConditionalTables conditional = core::datasets::py::conditional_tables(
      base, comparison, nb::cast<int>(step.number_of_bins), &algorithms::concept_drift_pvalue_of);
  nb::object tables = conditional.tables;
  nb::object measures = step.concept_drift_measures;
  // Stands for the bare colon of a Python subscript, so that indexing with it and a number takes a
  // whole column.
  nb::object every_row = nb::slice(nb::none(), nb::none(), nb::none());
  nb::dict result;
  for (auto [feature, pair] : nb::borrow<nb::dict>(builtin("dict")(tables))) {
    auto [base_table, comparison_table] = split_pair(pair);
    // The count comes from the base table alone, so the comparison table must have at least as
    // many columns.
    const std::size_t columns = nb::cast<std::size_t>(base_table.attr("shape")[1]);
    auto column = [&](nb::handle table, std::size_t i) -> nb::object { return table[nb::make_tuple(every_row, i)]; };
    nb::dict inner;
    for (nb::handle measure : measures) {
      // The first column is handled ahead of the loop because its answer also supplies the
      // measure's name. Both tables therefore need at least one column.
      auto [name, first] = name_and_value(measure(column(base_table, 0), column(comparison_table, 0)));
      // Two parallel lists: the objects as the measures gave them, and their values as doubles for
      // choosing among them. The entry at an index in one must always belong to the same column in
      // the other.
      std::vector<nb::object> distances{first};
      std::vector<double> numbers{real_of(first)};
      for (std::size_t i = 1; i < columns; ++i) {
        distances.push_back(measure(column(base_table, i), column(comparison_table, i)).attr("value"));
        numbers.push_back(real_of(distances.back()));
      }
      // The index is chosen from the doubles but used on the objects, so the store receives the
      // measure's own value and not a converted copy.
      inner[name] = distances[largest_class_distance(numbers)];
    }
    result[feature] = inner;
  }
  set_store_entry(store, "concept_drift_measure_values", result);
  set_store_entry(store, "concept_drift_pvalues", conditional.pvalues);
  log.attr("info")("Calculated concept drift measures");
}

// ---------------------------------------------------------------- the pipelines

namespace {

// The settings the feature, target and concept pipelines share, in the order the
// constructors set them.
void common_settings(DriftPipeline& drift, nb::handle datasets, nb::handle ignore_upper, nb::handle ignore_lower,
                     nb::handle measures, const char* registry_name, const nb::kwargs& kwargs,
                     const char* datasets_message) {
  // An empty pair is refused like None, before any field of the pipeline is set.
  if (datasets.is_none() || !common::py::truth(datasets)) throw common::InvalidArgument(datasets_message);
  // Only two true flags conflict; None counts as not set, so a single flag may be given alone.
  if (!ignore_upper.is_none() && !ignore_lower.is_none() && common::py::truth(ignore_upper) &&
      common::py::truth(ignore_lower)) {
    throw common::InvalidArgument("Both thresholds cannot be ignored.");
  }
  drift.ignore_lower = nb::borrow(ignore_lower);
  drift.ignore_upper = nb::borrow(ignore_upper);
  // An empty list of measures falls back to the registry, as None does. The registry object itself
  // is kept, not a copy, so measures added to it later are seen by the run and the steps' identity
  // test still recognises it.
  drift.measures =
      (!measures.is_none() && common::py::truth(measures)) ? nb::borrow(measures) : registry(registry_name);
  drift.kwargs = nb::dict(kwargs);
}

// Runs after `common_settings`, so that missing datasets are refused with the pipeline's own
// message before the pair is unpacked.
void set_datasets(DriftPipeline& drift, nb::handle datasets) {
  drift.datasets = nb::borrow(datasets);
  auto [first, second] = split_pair(datasets);
  drift.dataset1 = first;
  drift.dataset2 = second;
}

// (lower, upper) as passed; None when neither bound was given, so that every measure is
// tested on its own default interval.
nb::object interval_setting(nb::handle lower, nb::handle upper, double default_lower) {
  // Giving one bound fills in the other. With a default lower bound of 0.5, an upper bound of 0.9
  // alone gives (0.5, 0.9), and a lower bound of 0.2 alone gives (0.2, 1.0).
  if (lower.is_none() && upper.is_none()) return nb::none();
  return nb::make_tuple(lower.is_none() ? nb::object(nb::float_(default_lower)) : nb::borrow(lower),
                        upper.is_none() ? nb::object(nb::float_(1.0)) : nb::borrow(upper));
}

// Makes the bound step class `Cls` (named `cls` in refusals) from `named` and `extras`.
template <class Cls>
nb::object build(const char* cls, nb::dict named, nb::handle extras = nb::none()) {
  // Calling the bound type runs the same constructor that Python code would. The temporary string
  // with the callee's name lives until the whole expression ends, so its pointer stays valid
  // during the call.
  return call_with_extras(nb::type<Cls>(), nb::tuple(), std::move(named), extras,
                          (std::string(cls) + ".__init__").c_str());
}

// Hands a drift pipeline, with no steps yet, to the base pipeline on `store`, after the
// store is given an empty mapping under `entry` unless it holds one.
void initialize_drift_base(nb::handle self, nb::object store, const char* entry, nb::object pipeline,
                           nb::kwargs kwargs) {
  // This has to come before the store is moved into `named` below.
  store_default(store, entry, nb::dict());
  nb::dict named;
  named["steps"] = nb::list();
  named["store"] = std::move(store);
  named["parent_pipeline"] = std::move(pipeline);
  // Since steps, store and parent pipeline are already in `named`, kwargs that repeat one of them
  // are refused as duplicates.
  initialize_base(self, named, kwargs);
}

// A drift pipeline's test step arguments: its thresholds, flags and list of measures.
nb::dict test_step_arguments(const DriftPipeline& drift, const char* measures_field) {
  // The field name is a parameter because the concept test calls its measures
  // `concept_drift_measures`, while the other two use `drift_measures`. It must match the keyword
  // of the step that receives this dict.
  nb::dict test;
  test["threshold_interval"] = drift.threshold_interval;
  test["threshold_lookup"] = drift.threshold_lookup;
  test["ignore_lower_threshold"] = drift.ignore_lower;
  test["ignore_upper_threshold"] = drift.ignore_upper;
  test[measures_field] = drift.measures;
  return test;
}

}  // namespace

void IdentifyFeatureDriftPipeline::init(nb::handle self, nb::object pipeline, nb::object datasets,
                                        nb::object drift_measures, nb::object threshold_lower,
                                        nb::object threshold_upper, nb::object threshold_lookup,
                                        nb::object ignore_upper, nb::object ignore_lower, nb::object features,
                                        nb::object store, nb::object number_of_bins, nb::kwargs kwargs) {
  IdentifyFeatureDriftPipeline& drift = being_set_up<IdentifyFeatureDriftPipeline>(self);
  common_settings(drift, datasets, ignore_upper, ignore_lower, drift_measures, "DRIFT_MEASURES", kwargs,
                  "An IdentifyFeatureDriftPipeline object needs a pair of Dataset objects from which to read data.");
  drift.number_of_bins = number_of_bins;
  // Must come before the features are chosen, as their default is read from `dataset1`.
  set_datasets(drift, datasets);
  drift.threshold_lookup = threshold_lookup;
  drift.threshold_interval = interval_setting(threshold_lower, threshold_upper, 0.5);
  nb::object chosen = chosen_store(store, pipeline);
  // The default lists the first dataset's features only; the calculation step later narrows it to
  // those both datasets share.
  drift.features = features.is_none() ? datasets::py::measured_feature_names(drift.dataset1) : features;
  initialize_drift_base(self, chosen, "drift_measures", pipeline, kwargs);
}

void IdentifyFeatureDriftPipeline::init_steps(nb::handle self) {
  // Steps that are already in place are kept, so a repeated call neither replaces nor duplicates
  // them.
  if (Pipeline::has_steps(self)) return;
  const IdentifyFeatureDriftPipeline& drift = native<IdentifyFeatureDriftPipeline>(self);
  nb::dict calculate;
  calculate["datasets"] = drift.datasets;
  calculate["drift_measures"] = drift.measures;
  calculate["features"] = drift.features;
  // The calculation step's `init` has no parameter of this name, so the value is gathered into its
  // kwargs and passed on to every measure as a keyword.
  calculate["number_of_bins"] = drift.number_of_bins;
  nb::dict test = test_step_arguments(drift, "drift_measures");
  nb::list steps;
  steps.append(build<CalculateDriftMetricsStep>("CalculateDriftMetricsStep", calculate));
  steps.append(build<TestDriftMeasureIssue>("TestDriftMeasureIssue", test));
  Pipeline::set(self, &Pipeline::steps, steps);
}

// Takes neither features nor a number of bins. Those inherited members stay None and are not
// listed in this class's `fields()`.
void IdentifyTargetDriftPipeline::init(nb::handle self, nb::object pipeline, nb::object datasets,
                                       nb::object drift_measures, nb::object threshold_lower,
                                       nb::object threshold_upper, nb::object threshold_lookup, nb::object ignore_upper,
                                       nb::object ignore_lower, nb::object store, nb::kwargs kwargs) {
  IdentifyTargetDriftPipeline& drift = being_set_up<IdentifyTargetDriftPipeline>(self);
  common_settings(drift, datasets, ignore_upper, ignore_lower, drift_measures, "DRIFT_MEASURES", kwargs,
                  "An IdentifyTargetDriftPipeline object needs a pair of Dataset objects  from which to read data.");
  set_datasets(drift, datasets);
  drift.threshold_lookup = threshold_lookup;
  drift.threshold_interval = interval_setting(threshold_lower, threshold_upper, 0.5);
  initialize_drift_base(self, chosen_store(store, pipeline), "drift_measures", pipeline, kwargs);
}

void IdentifyTargetDriftPipeline::init_steps(nb::handle self) {
  if (Pipeline::has_steps(self)) return;
  const IdentifyTargetDriftPipeline& drift = native<IdentifyTargetDriftPipeline>(self);
  nb::dict calculate;
  calculate["datasets"] = drift.datasets;
  calculate["drift_measures"] = drift.measures;
  nb::dict test = test_step_arguments(drift, "drift_measures");
  nb::list steps;
  // The pipeline's extra keywords become the step's kwargs and so reach each measure. One named
  // `datasets` or `drift_measures` is refused, as those are already set.
  steps.append(build<CalculateTargetDriftMetricsStep>("CalculateTargetDriftMetricsStep", calculate, drift.kwargs));
  steps.append(build<TestTargetDriftMeasureIssue>("TestTargetDriftMeasureIssue", test));
  Pipeline::set(self, &Pipeline::steps, steps);
}

// The parameter order differs from the other two pipelines: `store` and `number_of_bins` come
// earlier, and `ignore_lower` stands before `ignore_upper`. `common_settings` takes the upper flag
// first, so the two must be swapped when passed on.
void IdentifyConceptDriftPipeline::init(nb::handle self, nb::object pipeline, nb::object datasets,
                                        nb::object concept_drift_measures, nb::object threshold_lower,
                                        nb::object threshold_upper, nb::object threshold_lookup, nb::object store,
                                        nb::object number_of_bins, nb::object ignore_lower, nb::object ignore_upper,
                                        nb::kwargs kwargs) {
  IdentifyConceptDriftPipeline& drift = being_set_up<IdentifyConceptDriftPipeline>(self);
  common_settings(drift, datasets, ignore_upper, ignore_lower, concept_drift_measures, "CONCEPT_DRIFT_MEASURES", kwargs,
                  "An IdentifyConceptDriftPipeline object needs a pair of Dataset objects from which to read data.");
  drift.number_of_bins = number_of_bins;
  nb::object chosen = chosen_store(store, pipeline);
  set_datasets(drift, datasets);
  drift.threshold_lookup = threshold_lookup;
  // The default lower bound here is 0.05, against 0.5 in the other pipelines: an upper bound of
  // 0.4 alone gives (0.05, 0.4).
  drift.threshold_interval = interval_setting(threshold_lower, threshold_upper, 0.05);
  initialize_drift_base(self, chosen, "concept_drift_measures", pipeline, kwargs);
}

void IdentifyConceptDriftPipeline::init_steps(nb::handle self) {
  if (Pipeline::has_steps(self)) return;
  const IdentifyConceptDriftPipeline& drift = native<IdentifyConceptDriftPipeline>(self);
  nb::dict calculate;
  calculate["datasets"] = drift.datasets;
  calculate["concept_drift_measures"] = drift.measures;
  // Here the number of bins is a named setting of the step, which converts it to an int for
  // building the tables instead of passing it to the measures.
  calculate["number_of_bins"] = drift.number_of_bins;
  nb::dict test = test_step_arguments(drift, "concept_drift_measures");
  nb::list steps;
  steps.append(build<CalculateConceptDriftMetricsStep>("CalculateConceptDriftMetricsStep", calculate, drift.kwargs));
  steps.append(build<TestConceptDriftMeasureIssue>("TestConceptDriftMeasureIssue", test));
  Pipeline::set(self, &Pipeline::steps, steps);
}

}  // namespace pellar::core::pipelines::py
