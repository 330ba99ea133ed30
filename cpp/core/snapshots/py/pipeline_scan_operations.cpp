/*
 * Adds to the snapshot class the operations that search segments for failing metrics or drift,
 * look for bias sources and look for leakage. An add_ function builds a body, called later with
 * the snapshot and its options, and registers it with its declared defaults through
 * add_declared_operation. The body resolves its pipeline classes first, then gives
 * run_pipeline_scan an inner lambda that turns the options into pipeline arguments, runs the
 * pipelines and returns their outcome. Where a body calls check_scan_arguments, that call rewrites
 * the options in place, so it has to come before they are read for the pipeline.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/checked_objects.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/public_parts.hpp"
#include "core/config/py/records.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/measures/py/measure_function.hpp"
#include "core/measures/py/measure_records.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/issues/py/issue_records.hpp"
#include "core/issues/py/issues.hpp"
#include "core/algorithms/segment_sizes.hpp"
#include "core/snapshots/py/annotated_objects.hpp"
#include "core/snapshots/py/leakage_scans.hpp"
#include "core/snapshots/py/scan_arguments.hpp"
#include "core/snapshots/py/scan_frame.hpp"
#include "core/snapshots/py/snapshot.hpp"
#include "core/snapshots/py/snapshot_operations.hpp"
#include "core/snapshots/data_quality_kernels.hpp"
#include "core/snapshots/metric_scan_members.hpp"
#include "core/snapshots/scan_refusals.hpp"
#include "core/snapshots/scan_registry.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"
#include "core/datasets/dataset_kinds.hpp"
#include "common/py/text_codec.hpp"

// The snapshot operations that assemble and run pipelines themselves: the segment searches
// of root-cause analysis, bias sources and leakage. Each makes its checks, makes sure the pipelines it needs exist
// (refusing before any event while a part is still a stand-in), then runs in the pipeline scan frame.

namespace pellar::core::snapshots::py {

using namespace nb::literals;
using config::py::UndeclaredPolicy;

namespace {

// Texts handed to later_pipeline beside a module and a class name, to say which group of pipelines
// the class belongs to.
constexpr const char* kRca = "RCA segment pipelines";
constexpr const char* kBiasSources = "bias-source and leakage identification pipelines";
constexpr const char* kDebias = "debias and repair pipelines";

using common::py::text_of;

// An issue of the library's own steps, as its record.
const issues::py::IssueRecord& issue_of(nb::handle issue) { return nb::cast<const issues::py::IssueRecord&>(issue); }

// A new list of the same items.
nb::list copied(const nb::list& items) {
  // Assigning one nb::list to another shares the Python list, so a new one is filled. The copy is
  // shallow: the items themselves stay shared.
  nb::list copy = common::py::new_list();
  for (nb::handle item : items) copy.append(item);
  return copy;
}

// Compared with Python equality on the dataset's own `data_backend`; a dataset without that
// attribute raises here instead of answering false.
bool is_pandas(nb::handle dataset) {
  return dataset.attr("data_backend").equal(nb::cast(datasets::DataBackend::PANDAS));
}

void require_pandas(nb::handle dataset, const char* operation) {
  if (!is_pandas(dataset)) {
    throw common::NotSupported(std::string(operation) + " not implemented for " +
                               text_of(dataset.attr("data_backend")) + " backend.");
  }
}

void require_bias_dataset(nb::handle dataset) {
  if (!datasets::py::is_bias_dataset(dataset)) {
    // Py_TYPE gives a borrowed reference, so a plain handle is enough to name the dataset's class
    // in the text and nothing has to be released.
    nb::handle type(reinterpret_cast<PyObject*>(Py_TYPE(dataset.ptr())));
    throw common::InvalidArgument("The snapshot (class " + text_of(type) +
                                  ") does  not contain an appropriate dataset for this scan.");
  }
}

void require_model_or_predictions(nb::handle self, const char* kind) {
  // `has_predictions` is read only when the snapshot has no model, since a model alone is enough.
  // `kind` is just the word put into the refusal.
  if (snapshot_field(self, &Snapshot::model).is_none() &&
      !common::py::truth(snapshot_field(self, &Snapshot::dataset).attr("has_predictions"))) {
    throw common::InvalidArgument(std::string("Unable to scan for ") + kind +
                                  " issues on this snapshot as it has no model and the dataset has no predictions.");
  }
}

// The measures of `registry` named in `names`, in registry order; none or empty: the registry
// itself, which a search knows as the default measures and fits to each feature's values.
nb::list selected(const nb::list& registry, nb::handle names) {
  // This hands out the same Python list, not a copy, so a caller must not append to it or remove
  // from it: the change would stay in the registry.
  if (names.is_none() || nb::len(names) == 0) return registry;
  return named_entries(registry, names);
}

// The features a drift search examines: the caller's, else the snapshot's significant ones.
nb::object search_features(nb::handle self, nb::handle features) {
  // A list the caller gives wins even when it is empty. An empty list of significant features
  // counts as having none, and the search is then handed None.
  if (!features.is_none()) return nb::borrow(features);
  nb::object significant = snapshot_field(self, &Snapshot::significant_features);
  if (!significant.is_none() && nb::len(significant) > 0) return significant;
  return nb::none();
}

// The default smallest segment: 2 % of the training rows, else of the validation rows.
nb::object minimum_segment_size(nb::handle dataset, nb::handle given) {
  // A size the caller gives is returned untouched, whatever its type; the default below is a
  // Python float.
  if (!given.is_none()) return nb::borrow(given);
  nb::object training = dataset.attr("number_of_training_samples");
  // With 0 training rows and 500 validation rows, the default is worked out from 500; with 800
  // training rows the validation count is not read.
  nb::object rows =
      nb::cast<double>(training) > 0 ? training : nb::object(dataset.attr("number_of_validation_samples"));
  return nb::float_(core::algorithms::default_minimum_segment(nb::cast<double>(rows)));
}

// The option naming the correlation measure of role `i`, with its default (None takes it).
nb::arg_v correlation_option(std::size_t i) {
  // `i` is a position in kCorrelationOptions. The comparison leakage scan indexes the same table
  // when it looks up the measures a run took, so reordering the table changes which measures it
  // reads there as well as the order of the declared options.
  return nb::arg(kCorrelationOptions[i].parameter).none() = kCorrelationOptions[i].default_measure;
}

// A new list for each run, which the baseline, identify and debias pipelines of that run may then
// share. The metric objects are looked up at the call, not when the operations are registered.
nb::list metric_list() {
  nb::list metrics = common::py::new_list();
  metrics.append(common::py::held_object("metrics.accuracy"));
  metrics.append(common::py::held_object("metrics.equal_opportunity"));
  return metrics;
}

// The scan class whose names and numbers the search of `search` shares: its arguments are
// checked as that scan's are, before the search is recorded.
nb::object checked_class(const ScanRow& search) {
  // The row of a search names another row in `checked_as`; that second row says which class to
  // load. Its parameters decide which measure, metric and threshold names check_scan_arguments
  // accepts.
  const ScanRow& scan = scan_row(search.checked_as);
  return later_part(scan_class_module(scan).c_str(), scan.class_name, scan.subsystem);
}

// The bias search's thresholds: the caller's, and for each bias metric the caller did not
// name the bias scan's own default interval (a gap above 0.1), never the search's generic
// (0.5, 1.0), which a group difference of rates hardly ever crosses.
nb::dict bias_thresholds(nb::handle thresholds) {
  // dict() builds a new mapping, so the defaults added below do not appear in the caller's own. It
  // needs a mapping, not None, which the bias search makes sure of before it starts the scan.
  nb::dict lookup = nb::borrow<nb::dict>(builtin("dict")(thresholds));
  const MetricScanMember& bias_scan = member_named("BiasMetricScan");
  // Looked up at each call: a user or test may replace the metric registry in its public module.
  for (nb::handle metric : common::py::public_part(bias_scan.registry_module, bias_scan.registry)) {
    // With a registry of three metrics and a caller who names one of them, the result has three
    // entries: the caller's pair and two default ones. The lookup goes by name, so a metric that
    // is replaced under the same name keeps the caller's pair.
    nb::object name = callable_name(metric);
    if (lookup.contains(name)) continue;
    const Interval interval = default_interval_of(bias_scan, text_of(name));
    // Stored as a (lower, upper) pair, the form check_thresholds demands of the caller's own
    // entries, so the pipeline reads one kind of value.
    lookup[name] = common::py::tuple_of(interval.lower, interval.upper);
  }
  return lookup;
}

// One body serves the accuracy and the bias search; `accuracy` decides the row, the pipeline
// class, the word in the refusals and the declared options.
void add_metric_rca(nb::handle cls, bool accuracy) {
  const ScanRow& row = scan_row(accuracy ? "scan_accuracy_metrics_rca" : "scan_bias_metrics_rca");
  // `row` is captured by reference and the body runs long after this function has returned, so
  // scan_row has to hand out a row that stays alive as long as the operation. The unnamed last
  // argument holds further options, which in these operations only the drift searches read.
  auto body = [accuracy, &row](nb::handle self, nb::kwargs kwargs, nb::kwargs) -> nb::object {
    nb::object dataset = snapshot_field(self, &Snapshot::dataset);
    if (!accuracy) require_bias_dataset(dataset);
    require_model_or_predictions(self, accuracy ? "accuracy" : "bias");
    // Changes `kwargs` in place as well as checking it: a single text such as
    // metric_filter="accuracy" becomes a list of that one name. Reading the options before this
    // call would hand the pipeline the bare text.
    check_scan_arguments(checked_class(row), self, kwargs);
    nb::object thresholds = kwargs["thresholds"];
    // By now `thresholds` is None or a mapping, because the check above refuses anything else, so
    // its length can be asked for.
    if (!accuracy && (thresholds.is_none() || nb::len(thresholds) == 0)) {
      // The bias metrics' group differences lie in [-1, 1]: the pipeline's default upper
      // threshold 1.0 can never be crossed, and the search would report nothing.
      throw common::InvalidArgument(
          "scan_bias_metrics_rca needs thresholds: give `thresholds`, a mapping from each bias metric's name to its "
          "(lower, upper) pair, in the call or in the configuration section scan_bias_metrics_rca.");
    }
    // This `cls` is the pipeline class and hides the snapshot class of the same name in the
    // enclosing function. It is resolved before the scan frame starts, so a failure to load it
    // comes before the run.
    nb::object cls = later_pipeline("identify_metric_issues_rca_pipeline",
                                    accuracy ? "IdentifyAccuracyMetricIssuesRCA" : "IdentifyBiasMetricIssuesRCA", kRca);
    // The inner lambda refers to the body's local variables, so it may only be called while
    // run_pipeline_scan is running and must not be kept for later.
    return run_pipeline_scan(self, scan_type(row.kind).name, row.scan_name, RecordTaken::kAtStart, [&]() {
      nb::object bias_params = snapshot_field(self, &Snapshot::bias_params);
      // The snapshot's own bias parameters win over the two outcome options, the same precedence
      // check_outcome_labels uses. Without them, a default call builds parameters with the labels
      // 1 and 0 and no groups. The `accuracy` test is needed because the bias search declares no
      // outcome options, and reading them would raise a KeyError.
      if (accuracy && bias_params.is_none()) {
        bias_params = common::py::held_object(config::py::kBiasParamsKey)(
            "positive_outcome_label"_a = kwargs["positive_outcome_class"],
            "negative_outcome_label"_a = kwargs["negative_outcome_class"], "privileged"_a = nb::none(),
            "unprivileged"_a = nb::none(), "protected"_a = nb::none());
      }
      // Several options change their name on the way: `thresholds` becomes `threshold_lookup`,
      // `minimum_segment_size` becomes `min_segment_size` and `rca_search_features` becomes
      // `split_on_features`. Options left at None are handed on as None.
      return run_single_pipeline(cls(
          "model"_a = snapshot_field(self, &Snapshot::model), "dataset"_a = dataset, "bias_params"_a = bias_params,
          "threshold_lookup"_a = accuracy ? nb::object(kwargs["thresholds"]) : nb::object(bias_thresholds(thresholds)),
          "ignore_lower_threshold"_a = kwargs["ignore_lower_threshold"],
          "ignore_upper_threshold"_a = kwargs["ignore_upper_threshold"], "metric_filter"_a = kwargs["metric_filter"],
          "min_segment_size"_a = kwargs["minimum_segment_size"], "find_most_granular"_a = kwargs["find_most_granular"],
          "encoders"_a = kwargs["encoders"], "issue_storage_limit"_a = kwargs["issue_storage_limit"],
          "split_on_features"_a = kwargs["rca_search_features"]));
    });
  };
  const char* name = row.operation;
  const char* doc = accuracy ? "Find the segments whose accuracy metrics fail their thresholds."
                             : "Find the segments whose bias metrics fail their thresholds.";
  const nb::object none = nb::none();
  const long limit = issues::py::kDefaultIssueLimit;
  // The defaults mirror each other: the accuracy search tests the lower bound and ignores the
  // upper, the bias search the reverse. The option names must match the keys the body reads from
  // `kwargs`, so an option added here has to be handed on there too.
  add_declared_operation(
      cls, name, doc,
      accuracy ? declared_function<false, ScanResultObject>(
                     name, doc, body, "thresholds"_a = none, "ignore_lower_threshold"_a.none() = false,
                     "ignore_upper_threshold"_a.none() = true, "metric_filter"_a = none,
                     "minimum_segment_size"_a = none, "positive_outcome_class"_a.none() = 1,
                     "negative_outcome_class"_a.none() = 0, "encoders"_a = none, "find_most_granular"_a.none() = false,
                     "rca_search_features"_a = none, "issue_storage_limit"_a.none() = limit)
               : declared_function<false, ScanResultObject>(
                     name, doc, body, "thresholds"_a = none, "ignore_lower_threshold"_a.none() = true,
                     "ignore_upper_threshold"_a.none() = false, "metric_filter"_a = none,
                     "minimum_segment_size"_a = none, "encoders"_a = none, "find_most_granular"_a.none() = false,
                     "rca_search_features"_a = none, "issue_storage_limit"_a.none() = limit));
}

// Selects the scan row, the pipeline class, the measure registry and the declared options of a
// drift search.
enum class DriftSearch { kFeature, kTarget, kConcept };

// A further option a drift search's operation sets itself (a search's own option given under
// its name, such as `min_segment_size` for `minimum_segment_size`) is refused: it would be dropped.
void refuse_options_set_here(const char* operation, const nb::kwargs& all, const nb::kwargs& further) {
  // What is in `all` but not in `further` is an option the operation declares. For a call with
  // `thresholds` and an undeclared `min_segment_size`, `declared` gets `thresholds` alone and the
  // loop below asks about `min_segment_size`.
  std::vector<std::string> declared;
  for (auto [key, value] : all) {
    if (!further.contains(key)) declared.push_back(text_of(key));
  }
  for (auto [key, value] : further) {
    // An empty answer lets the option through to the pipeline; the first refusal ends the call, so
    // a caller with two clashing options is told of one at a time.
    const std::optional<std::string> refusal = further_option_refusal(operation, text_of(key), declared);
    if (refusal) throw common::InvalidArgument(*refusal);
  }
}

// The drift searches: the feature and concept searches hand further named options on to
// their measures; the target search refuses them.
void add_drift_rca(nb::handle cls, DriftSearch search) {
  const bool concept_search = search == DriftSearch::kConcept;
  // As in the metric searches, the body keeps a reference to this row and the pointer `name` taken
  // from it, so both have to outlive the registration.
  const ScanRow& row = scan_row(search == DriftSearch::kFeature  ? "scan_drift_metrics_rca"
                                : search == DriftSearch::kTarget ? "scan_target_drift_metrics_rca"
                                                                 : "scan_concept_drift_metrics_rca");
  const char* name = row.operation;
  auto body = [search, concept_search, name, &row](nb::handle self, nb::kwargs kwargs,
                                                   nb::kwargs further) -> nb::object {
    if (concept_search) {
      require_pandas(snapshot_field(self, &Snapshot::dataset), name);
      if (snapshot_field(self, &Snapshot::dataset).is_none() ||
          snapshot_field(self, &Snapshot::comparison_dataset).is_none()) {
        throw common::InvalidArgument(
            "Unable to run RCA on concept drift scan on a snapshot  that does not have two datasets");
      }
    }
    // This has to come before the pipeline's arguments are put together: they start from
    // `further`, and the entries written after that would silently replace a caller's option of
    // the same key.
    refuse_options_set_here(name, kwargs, further);
    // Also turns a single measure or feature name into a list in place, so the lookups in `kwargs`
    // further down see lists.
    check_scan_arguments(checked_class(row), self, kwargs);
    // Before any scan is stored: the trees know a column by its name's text.
    refuse_columns_written_alike(name, snapshot_field(self, &Snapshot::dataset),
                                 snapshot_field(self, &Snapshot::comparison_dataset), search != DriftSearch::kFeature);
    // The concept search has its pipeline in a module of its own; the other two share one. The
    // choice is made before the scan frame is entered.
    nb::object cls = search == DriftSearch::kFeature
                         ? later_pipeline("identify_rca_drift_pipeline", "IdentifyFeatureDriftIssuesRCA", kRca)
                     : search == DriftSearch::kTarget
                         ? later_pipeline("identify_rca_drift_pipeline", "IdentifyTargetDriftIssuesRCA", kRca)
                         : later_pipeline("identify_rca_concept_drift_pipeline", "IdentifyConceptDriftIssuesRCA", kRca);
    return run_pipeline_scan(self, scan_type(row.kind).name, row.scan_name, RecordTaken::kAtStart, [&]() {
      // Read at each run. With no names given, the whole registry is searched; with ["psi"], just
      // the entry of that name.
      nb::list measures =
          concept_search ? selected(measures::py::concept_drift_measures_registry(), kwargs["concept_drift_measures"])
                         : selected(measures::py::drift_measures_registry(), kwargs["drift_measures"]);
      // Unlike the checks above, this one is raised inside the scan frame, because the measures
      // are first picked there.
      if (nb::len(measures) == 0) {
        throw common::InvalidArgument(concept_search ? "No appplicable concept drift measures available."
                                                     : "No appplicable drift measures available.");
      }
      // The dict behind `further` is taken over, not copied, so the caller's options for the
      // measures are its first entries. `further` is empty of any object afterwards: this lambda
      // can run once only, and nothing may read `further` after this line.
      nb::dict arguments = std::move(further);
      arguments["base_dataset"] = snapshot_field(self, &Snapshot::dataset);
      arguments["comparison_dataset"] = snapshot_field(self, &Snapshot::comparison_dataset);
      arguments["drift_measures"] = measures;
      // The target search declares no `features` option, so reading it from `kwargs` there would
      // raise a KeyError.
      if (search != DriftSearch::kTarget) arguments["features"] = search_features(self, kwargs["features"]);
      // Both flags left to None: the step searches the side each measure flags (the upper
      // side, which it turns to the lower one for a p-value measure).
      const bool own_sides = kwargs["ignore_lower_threshold"].is_none() && kwargs["ignore_upper_threshold"].is_none();
      // With neither flag given, the pair sent is true and false: the lower bound is ignored and
      // the upper one tested. If the caller sets one flag, both go on as they stand, so
      // ignore_lower_threshold=False alone arrives as False and None.
      arguments["ignore_lower_threshold"] =
          own_sides ? nb::object(nb::bool_(true)) : nb::object(kwargs["ignore_lower_threshold"]);
      arguments["ignore_upper_threshold"] =
          own_sides ? nb::object(nb::bool_(false)) : nb::object(kwargs["ignore_upper_threshold"]);
      // A general interval of 0.0 to 0.2 goes along beside the thresholds by name. Nothing here
      // fills the names the caller left out, as bias_thresholds does for the bias search.
      arguments["threshold_lower"] = nb::float_(0.0);
      arguments["threshold_upper"] = nb::float_(0.2);
      arguments["threshold_lookup"] = kwargs["thresholds"];
      // None is handed on as it is; the 2 % default of minimum_segment_size is not applied in the
      // drift searches.
      arguments["min_segment_size"] = kwargs["minimum_segment_size"];
      arguments["find_most_granular"] = kwargs["find_most_granular"];
      arguments["encoders"] = kwargs["encoders"];
      arguments["issue_storage_limit"] = kwargs["issue_storage_limit"];
      // The dict is unpacked into keywords, so a further option reaches the pipeline's constructor
      // under the name the caller gave it.
      return run_single_pipeline(cls(**arguments));
    });
  };
  const char* doc = "Find the segments whose drift fails its thresholds.";
  // The drift searches leave both flags to None: each measure tests its own side.
  const nb::object none = nb::none();
  const long limit = issues::py::kDefaultIssueLimit;
  // Registered apart because it has no `features` option and takes no undeclared ones: it is
  // declared with false and without the policy that passes them on.
  if (search == DriftSearch::kTarget) {
    add_declared_operation(
        cls, name, doc,
        declared_function<false, ScanResultObject>(
            name, doc, body, "thresholds"_a = none, "drift_measures"_a = none, "ignore_lower_threshold"_a = none,
            "ignore_upper_threshold"_a = none, "minimum_segment_size"_a = none, "find_most_granular"_a.none() = false,
            "encoders"_a = none, "issue_storage_limit"_a.none() = limit));
    return;
  }
  // The true here and kPass at the end belong together: both concern the undeclared options that
  // the body receives as `further`. The measure option's name differs between the two searches and
  // has to be the one the body looks up.
  add_declared_operation(cls, name, doc,
                         declared_function<true, ScanResultObject>(
                             name, doc, body, "thresholds"_a = none,
                             nb::arg(concept_search ? "concept_drift_measures" : "drift_measures") = none,
                             "ignore_lower_threshold"_a = none, "ignore_upper_threshold"_a = none, "features"_a = none,
                             "minimum_segment_size"_a = none, "find_most_granular"_a.none() = false,
                             "encoders"_a = none, "issue_storage_limit"_a.none() = limit),
                         UndeclaredPolicy::kPass);
}

void add_bias_sources(nb::handle cls) {
  // Checks the options' values with check_option_values and not check_scan_arguments, so `kwargs`
  // is not rewritten here and an option given as None is still None when it is read.
  auto body = [](nb::handle self, nb::kwargs kwargs, nb::kwargs) -> nb::object {
    nb::object dataset = snapshot_field(self, &Snapshot::dataset);
    require_pandas(dataset, "scan_bias_sources");
    require_bias_dataset(dataset);
    check_option_values(kwargs, "for scan_bias_sources");
    // Refuses when a whole group has no rows and otherwise just logs. With privileged values a and
    // b of which the column holds only b, a warning names a; if it holds neither, the call ends
    // here.
    check_bias_groups_held(self, "for scan_bias_sources");
    if (nb::len(nb::object(dataset.attr("features_training"))) == 0) {
      throw common::InvalidArgument("The snapshot contains no training data to scan for bias sources.");
    }
    // `auto` may be None, which counts as false and takes the search with a given number of
    // groups.
    const bool automatic = common::py::truth(kwargs["auto"]);
    // Worked out before the scan frame is entered, so a measure that is refused ends the call
    // before a pipeline is built.
    nb::dict measures = correlation_measures(kwargs, true);
    nb::object data_pipeline = later_pipeline("data_pipeline", "DataPipeline", "pipeline framework");
    nb::object identify = automatic ? later_pipeline("identify_pipeline_auto", "IdentifyBiasSourcesAuto", kBiasSources)
                                    : later_pipeline("identify_pipeline", "IdentifyBiasSources", kBiasSources);
    nb::object debias = later_pipeline("debias_pipeline", "DebiasPipeline", kDebias);
    const ScanRow& row = scan_row("scan_bias_sources");
    return run_pipeline_scan(self, scan_type(row.kind).name, row.scan_name, RecordTaken::kAtStart, [&]() {
      nb::object limit = kwargs["issue_storage_limit"];
      nb::list metrics = metric_list();
      // The baseline is run on its own first, and the debias pipeline is then built on this same
      // object.
      nb::object baseline = data_pipeline("dataset"_a = dataset, "model"_a = snapshot_field(self, &Snapshot::model),
                                          "bias_params"_a = snapshot_field(self, &Snapshot::bias_params),
                                          "metrics"_a = metrics, "issue_storage_limit"_a = limit);
      baseline.attr("run")();
      // The settings below go into a copy, which leaves the checked measures as they were.
      nb::dict arguments = nb::borrow<nb::dict>(measures.attr("copy")());
      arguments["train_model_segment"] = nb::bool_(false);
      arguments["fit_metrics"] = metrics;
      arguments["min_cluster_size"] = minimum_segment_size(dataset, kwargs["minimum_segment_size"]);
      arguments["issue_storage_limit"] = limit;
      // Only the search that is not automatic gets these two; with `auto` set, the caller's
      // `nr_groups` is not handed on.
      if (!automatic) {
        arguments["nr_groups"] = kwargs["nr_groups"];
        nb::list groups = common::py::new_list();
        groups.append("unsupervised");
        arguments["group_def"] = groups;
      }
      nb::object identify_pipeline = identify(**arguments);
      // The identify pipeline has no run call here. It is handed to the debias pipeline, whose run
      // has to finish before the outcome is read from the identify pipeline.
      nb::object debias_pipeline = debias("data_pipeline"_a = baseline, "metrics"_a = metrics,
                                          "identify_pipeline"_a = identify_pipeline, "issue_storage_limit"_a = limit);
      debias_pipeline.attr("run")();
      return pipelines_outcome(identify_pipeline, {baseline, identify_pipeline, debias_pipeline});
    });
  };
  const char* name = "scan_bias_sources";
  const char* doc = "Run the internal pipelines";
  // The numbers 0 to 3 take the four correlation options from the shared table, with its names and
  // defaults, so this operation and the comparison leakage scan declare them alike.
  add_declared_operation(
      cls, name, doc,
      declared_function<false, ScanResultObject>(name, doc, body, "auto"_a.none() = false, "nr_groups"_a.none() = 20,
                                                 "minimum_segment_size"_a = nb::none(), correlation_option(0),
                                                 correlation_option(1), correlation_option(2), correlation_option(3),
                                                 "issue_storage_limit"_a.none() = issues::py::kDefaultIssueLimit));
}

void add_leakage(nb::handle cls) {
  auto body = [](nb::handle self, nb::kwargs kwargs, nb::kwargs) -> nb::object {
    nb::object dataset = snapshot_field(self, &Snapshot::dataset);
    require_pandas(dataset, "scan_leakage");
    require_bias_dataset(dataset);
    check_option_values(kwargs, "for scan_leakage");
    // The three classes are resolved together before the run, so a failure on the last of them
    // does not leave a baseline already computed.
    nb::object data_pipeline = later_pipeline("data_pipeline", "DataPipeline", "pipeline framework");
    nb::object identify = later_pipeline("identify_pipeline", "IdentifyLeakagePipeline", kBiasSources);
    nb::object debias = later_pipeline("debias_pipeline", "DebiasPipeline", kDebias);
    const ScanRow& row = scan_row("scan_leakage");
    return run_pipeline_scan(self, scan_type(row.kind).name, row.scan_name, RecordTaken::kAtStart, [&]() {
      nb::object limit = kwargs["issue_storage_limit"];
      nb::list metrics = metric_list();
      nb::object baseline =
          data_pipeline("dataset"_a = dataset, "model"_a = snapshot_field(self, &Snapshot::model),
                        "bias_params"_a = snapshot_field(self, &Snapshot::bias_params), "metrics"_a = metrics);
      baseline.attr("run")();
      nb::list groups = common::py::new_list();
      groups.append("unsupervised");
      // The one segment is the training rows: it is held to the smallest segment its siblings
      // default to (2 % of the rows), never to a fixed count a smaller table cannot reach.
      nb::object leak =
          identify("nr_groups"_a = 1, "group_def"_a = groups, "issue_threshold"_a = kwargs["leakage_threshold"],
                   "issue_storage_limit"_a = limit, "group_threshold"_a = minimum_segment_size(dataset, nb::none()));
      // Here the identify pipeline goes in as one entry of `steps`, where the bias source search
      // uses `identify_pipeline`. The baseline is passed by position, so it must remain the first
      // parameter of the debias class.
      nb::list steps = common::py::new_list();
      steps.append(leak);
      nb::object debias_pipeline =
          debias(baseline, "metrics"_a = metrics, "steps"_a = steps, "issue_storage_limit"_a = limit);
      debias_pipeline.attr("run")();
      return pipelines_outcome(leak, {baseline, leak, debias_pipeline});
    });
  };
  const char* name = "scan_leakage";
  const char* doc = "Find the features that leak the target or the protected attribute.";
  // The default threshold is taken from the scan's registry row at registration, so that row must
  // hold one. A change of the default belongs in the registry, not here.
  add_declared_operation(
      cls, name, doc,
      declared_function<false, ScanResultObject>(
          name, doc, body, typed_option<FloatObject>("leakage_threshold"_a.none() = *scan_row(name).defaults.threshold),
          "issue_storage_limit"_a.none() = issues::py::kDefaultIssueLimit));
}

void add_target_leakage_comparison(nb::handle cls) {
  // Runs one leakage pipeline per dataset with the same settings and reports what the base shows
  // alone. If the base leaks a and b and the comparison leaks b and c, the answer has the issues
  // of a; c is not reported, since the comparison works in one direction.
  auto body = [](nb::handle self, nb::kwargs kwargs, nb::kwargs) -> nb::object {
    nb::object dataset = snapshot_field(self, &Snapshot::dataset);
    nb::object comparison = snapshot_field(self, &Snapshot::comparison_dataset);
    require_pandas(dataset, "scan_target_leakage");
    check_option_values(kwargs, "for scan_target_leakage_comparison");
    nb::dict measures = correlation_measures(kwargs, false);
    if (dataset.is_none() || comparison.is_none()) {
      throw common::InvalidArgument("The comparison leakage scan requires two datasets");
    }
    nb::object cls = later_pipeline("identify_pipeline", "IdentifyTargetLeakagePipeline", kBiasSources);
    const ScanRow& row = scan_row("scan_target_leakage_comparison");
    return run_pipeline_scan(self, scan_type(row.kind).name, row.scan_name, RecordTaken::kAtStart, [&]() {
      nb::list groups = common::py::new_list();
      groups.append("unsupervised");
      // Both pipelines are built from this one dict, so a difference between their findings comes
      // from the data and not from the settings.
      nb::dict arguments = common::py::new_dict();
      arguments["leak_threshold"] = kwargs["leakage_threshold"];
      arguments["nr_groups"] = nb::int_(1);
      arguments["group_def"] = groups;
      // The default size comes from the base dataset's rows and holds for both runs, even when the
      // comparison dataset is much smaller.
      arguments["group_threshold"] = minimum_segment_size(dataset, kwargs["minimum_segment_size"]);
      // The checked measures have long role names; the pipeline takes the same four under shorter
      // keywords.
      arguments["cat_cat_measure"] = measures["categorical_categorical_measure"];
      arguments["cont_cont_measure"] = measures["continuous_continuous_measure"];
      arguments["binary_cont_measure"] = measures["binary_continuous_measure"];
      arguments["cat_cont_measure"] = measures["categorical_continuous_measure"];
      arguments["issue_storage_limit"] = kwargs["issue_storage_limit"];
      nb::object base = cls(**arguments);
      // No data pipeline runs before this one, so the dataset is put into the pipeline's store by
      // hand, and it must be there before run. The two instances are separate so that neither run
      // sees the other's dataset or issues.
      base.attr("store").attr("dataset") = dataset;
      base.attr("run")();
      nb::object other = cls(**arguments);
      other.attr("store").attr("dataset") = comparison;
      other.attr("run")();
      PipelineScanOutcome outcome;
      outcome.pipelines.append(base);
      outcome.pipelines.append(other);
      // Fetched before the base pipeline's `issues` is replaced further down: the filter and the
      // count of tested issues both need the full findings.
      nb::object base_issues = base.attr("get_issues_output")();
      // Each side's findings as its own target leakage scan reports them: an association its
      // test of independence does not tell from chance (a rank-biserial of 1 between two
      // categories of a few rows each, a text of a value per row) is no leak on either side.
      auto leaks = [&](nb::handle dataset, nb::handle found_issues) {
        // The parameter `dataset` hides the outer one, so each side is tested against its own
        // rows. `features` takes what counts as a leak at once; `found` holds what must still pass
        // the test of chance.
        nb::set features = common::py::new_set();
        nb::dict found = common::py::new_dict();
        for (nb::handle issue : found_issues) {
          const issues::py::IssueRecord& record = issue_of(issue);
          // An issue without a measured value (a step of the caller's own) is taken as it is.
          const bool named = nb::isinstance<nb::str>(record.measure) ||
                             nb::isinstance<measures::py::MeasureFunction>(record.measure) ||
                             (!record.measure.is_none() && nb::hasattr(record.measure, "__name__"));
          // Only a Python float counts as a measured value. An issue with an int, or with a
          // measure that has no name, makes its feature a leak without the test.
          if (!named || !nb::isinstance<nb::float_>(record.measure_value)) {
            features.add(record.feature);
            continue;
          }
          nb::object name =
              nb::isinstance<nb::str>(record.measure) ? nb::borrow(record.measure) : callable_name(record.measure);
          // Keyed by feature, so if a feature has two measured issues, the later one is what the
          // test sees.
          found[record.feature] = common::py::tuple_of(name, record.measure_value);
        }
        // The measure names the run took (None takes the role's default).
        auto taken_name = [&](std::size_t role) -> nb::object {
          // check_option_values leaves None in `kwargs`, so it is turned into the role's default
          // name here; the test needs the name the pipeline really used.
          nb::object given = kwargs[kCorrelationOptions[role].parameter];
          return given.is_none() ? nb::object(nb::str(kCorrelationOptions[role].default_measure)) : given;
        };
        nb::set within =
            target_leakage_within_chance(dataset, found, taken_name(1), taken_name(2), kwargs["leakage_threshold"]);
        // Keeps the features the test did not put down to chance. A feature already added without
        // a measured value stays, whatever the test says of it.
        for (nb::handle feature : found.keys()) {
          if (!within.contains(feature)) features.add(feature);
        }
        return features;
      };
      nb::set leaking = leaks(dataset, base_issues);
      // discard ignores a feature that is not in the set, as it must: the comparison dataset may
      // leak features the base does not, and remove would raise a KeyError for them.
      for (nb::handle feature : leaks(comparison, other.attr("get_issues_output")())) leaking.discard(feature);
      nb::list compared = common::py::new_list();
      // Goes through the issues and not the set of features, so the order of the findings is kept,
      // and a feature with two issues keeps both.
      for (nb::handle issue : base_issues) {
        const issues::py::IssueRecord& found = issue_of(issue);
        if (!leaking.contains(found.feature)) continue;
        // The record is copied before it gets its new name; writing to `found` would rename the
        // issue the base pipeline itself produced.
        issues::py::IssueRecord renamed = found;
        renamed.name = "target_leakage_comparison_issue";
        issues::py::IssueRecord::finish(renamed);
        compared.append(nb::cast(std::move(renamed)));
      }
      nb::object aggregate =
          issues::py::new_issue_aggregate(nb::str("target_leakage_comparison_issue"), nb::none(), nb::none(),
                                          common::py::tuple_of(nb::float_(0.0), kwargs["leakage_threshold"]));
      // A reference into the Python object just made: what is counted through it shows in
      // `aggregate`, which has to stay alive while `counted` is used.
      issues::py::IssueAggregate& counted = issues::py::issue_aggregate_of(aggregate);
      for (nb::handle issue : compared) counted.add_issue_found(issue);
      // Set after the loop, so this number stands whatever counting the loop has done. If the base
      // had 5 issues and 2 are kept, 2 are added as found and 5 are recorded as tested.
      counted.total_issues_tested = static_cast<std::int64_t>(nb::len(base_issues));
      nb::list aggregates = common::py::new_list();
      aggregates.append(aggregate);
      // The scan's record keeps what the scan answers: the finish event stores the findings of
      // the pipelines it lists, so the base pipeline holds the comparison's issues and aggregate
      // (each dataset's own target leakage is not a finding here) beside its segments, and the
      // comparison pipeline only its metrics (its segments, named as the base's, are not the
      // ones answered).
      nb::setattr(base, "issues", copied(compared));
      // Copies again, so that the pipeline's attributes and the lists answered below are separate,
      // and a later append to one does not show in the other.
      nb::setattr(base, "aggregate_issues", copied(aggregates));
      nb::setattr(other, "issues", nb::list());
      nb::setattr(other, "aggregate_issues", nb::list());
      nb::setattr(other, "segments", nb::list());
      // The answer is segments, issues and aggregates, in that order. It is put together by hand
      // because the issues were filtered here, after the pipelines had run.
      outcome.output = common::py::tuple_of(base.attr("get_segments")(), compared, aggregates);
      return outcome;
    });
  };
  const char* name = "scan_target_leakage_comparison";
  const char* doc = "Report the target leakage that the base dataset shows and the comparison dataset does not.";
  add_declared_operation(
      cls, name, doc,
      declared_function<false, ScanResultObject>(
          name, doc, body, typed_option<FloatObject>("leakage_threshold"_a.none() = *scan_row(name).defaults.threshold),
          "minimum_segment_size"_a = nb::none(), correlation_option(0), correlation_option(1), correlation_option(2),
          correlation_option(3), "issue_storage_limit"_a.none() = issues::py::kDefaultIssueLimit));
}

}  // namespace

// The entry point: it puts the operations on the snapshot class, calling the shared builders once
// for each kind of search. An operation that is not called for here, or in
// add_data_scan_operations, is not added by this function.
void add_pipeline_scan_operations(nb::handle cls) {
  add_bias_sources(cls);
  add_metric_rca(cls, true);
  add_metric_rca(cls, false);
  add_drift_rca(cls, DriftSearch::kFeature);
  add_drift_rca(cls, DriftSearch::kTarget);
  add_drift_rca(cls, DriftSearch::kConcept);
  add_leakage(cls);
  add_target_leakage_comparison(cls);
  add_data_scan_operations(cls);
}

}  // namespace pellar::core::snapshots::py
