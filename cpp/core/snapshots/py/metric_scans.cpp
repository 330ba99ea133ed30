#include "core/snapshots/py/metric_scans.hpp"
#include "common/py/checked_objects.hpp"

#include <cmath>
#include <optional>
#include <vector>
#include <string>
#include <utility>

#include "common/errors.hpp"
#include "common/known_names.hpp"
#include "common/py/class_operations.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/native_signature.hpp"
#include "common/py/public_parts.hpp"
#include "common/py/text_codec.hpp"
#include "common/py/uuid.hpp"
#include "core/calculation_handlers/py/handler_registries.hpp"
#include "core/config/py/config_filled_call.hpp"
#include "core/config/py/records.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/dataset_interfaces.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/metrics/py/bias_metrics.hpp"
#include "core/metrics/py/categorical_metrics.hpp"
#include "core/metrics/py/distribution_change_metrics.hpp"
#include "core/metrics/py/metric_family.hpp"
#include "core/metrics/py/mixed_datatypes_metrics.hpp"
#include "core/snapshots/py/abstract_scan.hpp"
#include "core/snapshots/py/metric_scan_calculations.hpp"
#include "core/snapshots/py/metric_scan_declarations.hpp"
#include "core/snapshots/py/metric_findings.hpp"
#include "core/snapshots/py/metric_scans_in_place.hpp"
#include "core/snapshots/py/metric_test_road.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/snapshots/py/scan_records.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/py/snapshot.hpp"
#include "core/snapshots/metric_scan_members.hpp"
#include "core/snapshots/metric_scan_plan.hpp"
#include "core/snapshots/threshold_steps.hpp"

namespace pellar::core::snapshots::py {
namespace {

using namespace nb::literals;

// The scan class the binder made, which `add_metric_scan_members` keeps.
nb::object own_class(const MetricScanMember& member) { return common::py::held_object(class_key(member)); }

nb::object registry_of(const MetricScanMember& member) {
  // Looked up at each call: a user or test may replace the metric registry in its public module.
  return common::py::public_part(member.registry_module, member.registry);
}

nb::object new_aggregate(nb::handle name, nb::handle metric, nb::handle threshold) {
  return make_aggregate(nb::borrow(name), nb::borrow(threshold), nb::borrow(metric)).object;
}

// The values of a mapping the scan filled, in order.
nb::list values_of(const nb::dict& mapping) {
  nb::list values = common::py::new_list();
  for (auto [key, value] : mapping) values.append(value);
  return values;
}

// An aggregate handed to `update_issues`: the scan's own are native records; any other
// object is asked through its own operations.
void count_tested(nb::handle aggregate) {
  if (nb::isinstance<issues::py::IssueAggregate>(aggregate)) {
    issues::py::issue_aggregate_of(aggregate).add_issue_tested();
  } else {
    aggregate.attr("add_issue_tested")();
  }
}

void count_found(nb::handle aggregate, nb::handle issue) {
  if (nb::isinstance<issues::py::IssueAggregate>(aggregate)) {
    issues::py::issue_aggregate_of(aggregate).add_issue_found(issue);
  } else {
    aggregate.attr("add_issue_found")(issue);
  }
}

nb::object threshold_of(nb::handle aggregate) {
  if (nb::isinstance<issues::py::IssueAggregate>(aggregate)) return issues::py::issue_aggregate_of(aggregate).threshold;
  return aggregate.attr("threshold");
}

// test_metrics of one member, with the update_issues of the class `own`: the global segment,
// then one test per computed value, judged by the scan engine while that class keeps the
// member's own update_issues, else by the class's update_issues value by value.
nb::object test_metrics(const MetricScanMember& member, nb::handle own, nb::handle metrics_list,
                        nb::handle calulated_metrics, nb::handle threshold_lookup, nb::handle ignore_thresholds) {
  nb::dict metrics_lookup = common::py::new_dict();
  for (nb::handle function : metrics_list) metrics_lookup[callable_name(function)] = function;
  auto [lower_flag, upper_flag] = split_pair(ignore_thresholds);
  const IgnoreFlags ignore{common::py::truth(lower_flag), common::py::truth(upper_flag)};
  if (std::optional<nb::object> tested =
          native_metric_test(member, own, metrics_lookup, calulated_metrics, threshold_lookup, ignore)) {
    return std::move(*tested);
  }
  nb::object segment = global_segment(metrics_lookup.keys());
  nb::dict issue_aggregate = common::py::new_dict();
  nb::list issues = common::py::new_list();
  nb::object update_issues = own.attr("update_issues");

  auto test_one = [&](nb::handle name, nb::handle value, nb::handle feature) {
    nb::object interval = metric_interval(member, threshold_lookup, name);
    auto [lower, upper] = split_pair(interval);
    nb::str below(below_name(text_of(name)).c_str());
    nb::str above(above_name(text_of(name)).c_str());
    nb::object handed_on = common::py::tuple_of(lower, upper);
    if (!ignore.lower && !issue_aggregate.contains(below)) {
      issue_aggregate[below] = new_aggregate(below, metrics_lookup[name], interval);
    }
    if (!ignore.upper && !issue_aggregate.contains(above)) {
      issue_aggregate[above] = new_aggregate(above, metrics_lookup[name], interval);
    }
    if (ignore.lower || ignore.upper) {
      const TestPlan plan = plan_test(real_of(value), {real_of(lower), real_of(upper)}, ignore);
      handed_on = common::py::tuple_of(plan.handed_on.lower, plan.handed_on.upper);
    }
    nb::dict call = common::py::new_dict();
    call["metric_name_value"] = common::py::tuple_of(name, value);
    call["ametric_function"] = metrics_lookup[name];
    call["min_max_threshold"] = handed_on;
    call["issue_aggregate"] = issue_aggregate;
    if (member.per_feature) call["feature"] = feature;
    call["issues"] = issues;
    update_issues(**call);
  };

  nb::object metrics;
  if (member.per_feature) {
    for (auto [feature, inner] : nb::borrow<nb::dict>(builtin("dict")(calulated_metrics))) {
      for (auto [name, record] : nb::borrow<nb::dict>(builtin("dict")(inner))) {
        test_one(name, record.attr("value"), feature);
      }
    }
    metrics = nb::dict();
  } else {
    for (auto [name, value] : nb::borrow<nb::dict>(builtin("dict")(calulated_metrics)))
      test_one(name, value, nb::none());
    metrics = nb::borrow(calulated_metrics);
  }
  nb::list segments = common::py::new_list();
  segments.append(segment);
  return new_scan_result(segments, issues, values_of(issue_aggregate), metrics);
}

// update_issues of one member: judge the value against the pair handed on, count the test
// on the aggregates present, and raise one issue on the crossed side.
void update_issues(const MetricScanMember& member, nb::handle metric_name_value, nb::handle ametric_function,
                   nb::handle min_max_threshold, nb::handle issue_aggregate, nb::handle feature, nb::handle issues) {
  auto [name, value] = split_pair(metric_name_value);
  auto [lower, upper] = split_pair(min_max_threshold);
  nb::str below(below_name(text_of(name)).c_str());
  nb::str above(above_name(text_of(name)).c_str());
  const IssueStep step = issue_step(real_of(value), {real_of(lower), real_of(upper)},
                                    common::py::sequence_contains(issue_aggregate, below),
                                    common::py::sequence_contains(issue_aggregate, above));
  if (step.count_below) count_tested(issue_aggregate[below]);
  if (step.count_above) count_tested(issue_aggregate[above]);
  if (!step.raise) return;
  nb::str issue_name = step.raise_above ? above : below;
  nb::object aggregate = issue_aggregate[issue_name];
  issues::py::IssueBuilder builder;
  builder.issue_name = issue_name;
  builder.metric = nb::borrow(ametric_function);
  builder.metric_value = value;
  if (member.per_feature) builder.feature_name = nb::borrow(feature);
  builder.segment = nb::str("all");
  builder.threshold = threshold_of(aggregate);
  nb::object issue = builder.build();
  count_found(aggregate, issue);
  if (PyList_CheckExact(issues.ptr())) {
    nb::borrow<nb::list>(issues).append(issue);
  } else {
    issues.attr("append")(issue);
  }
}

nb::object logger_of(nb::handle cls) { return cls.attr("log"); }

// The rows a whole-dataset scan's values were measured on, and the counts behind them.
struct MeasuredOn {
  CountedValues counted;
  long rows = 0;
};

std::string calculate_key(const MetricScanMember& member) { return class_key(member) + ".calculate_metrics"; }

std::string test_key(const MetricScanMember& member) { return class_key(member) + ".test_metrics"; }

void info(nb::handle cls, const std::string& line) { log_info(cls, line); }

// The end of every execute: the computed metrics tested against the caller's thresholds
// and sides (else the scan's defaults), and the issues kept within the storage limit.
// The lookup a per-feature scan tests with: the caller's, plus the family-wise interval of
// every p-value metric left to the default table when the caller left both flags to the
// scan's defaults, so that unchanged features are reported at the level for the whole scan.
nb::object family_wise_lookup(const MetricScanMember& member, nb::handle functions, nb::handle computed,
                              const nb::kwargs& kwargs) {
  nb::object caller = argument(kwargs, "thresholds", nb::none());
  if (!member.per_feature || kwargs.contains("ignore_lower_threshold") || kwargs.contains("ignore_upper_threshold")) {
    return caller;
  }
  nb::dict lookup = common::py::new_dict();
  if (!caller.is_none()) lookup = nb::borrow<nb::dict>(builtin("dict")(caller));
  nb::dict values = nb::borrow<nb::dict>(builtin("dict")(computed));
  bool corrected = false;
  for (nb::handle function : functions) {
    nb::object name = callable_name(function);
    if (lookup.contains(name)) continue;
    std::size_t tests = 0;
    for (auto [feature, inner] : values) {
      if (common::py::sequence_contains(inner, name)) ++tests;
    }
    const std::optional<Interval> interval = family_wise_default(text_of(name), tests);
    if (!interval) continue;
    lookup[name] = common::py::tuple_of(interval->lower, interval->upper);
    corrected = true;
  }
  return corrected ? nb::object(lookup) : caller;
}

// Whether the distribution-change scan tests Anderson-Darling at its default level: a
// crossing on a feature of few distinct values is then confirmed by random splits.
// Whether the caller left the metric `name` to its default bound and both sides to theirs.
bool judged_by_default(const nb::kwargs& kwargs, const char* name) {
  if (kwargs.contains("ignore_lower_threshold") || kwargs.contains("ignore_upper_threshold")) return false;
  nb::object caller = argument(kwargs, "thresholds", nb::none());
  return caller.is_none() || !common::py::sequence_contains(builtin("dict")(caller), nb::str(name));
}

bool ties_judged_by_default(const MetricScanMember& member, const nb::kwargs& kwargs) {
  return member.row().confirms_ties_by_splits && judged_by_default(kwargs, "anderson_darling");
}

nb::object test_computed(nb::handle cls, const MetricScanMember& member, nb::handle own, nb::handle functions,
                         nb::handle computed, const nb::kwargs& kwargs, const MeasuredOn* measured = nullptr,
                         const TiedFeatureCounts* tied = nullptr, nb::handle categories_of = nb::handle()) {
  info(cls, std::string("Computed ") + member.words + " metrics for the dataset " + repr_of(computed));
  nb::object lookup = family_wise_lookup(member, functions, computed, kwargs);
  nb::object flags =
      common::py::tuple_of(argument(kwargs, "ignore_lower_threshold", nb::bool_(member.ignore_lower_default())),
                           argument(kwargs, "ignore_upper_threshold", nb::bool_(member.ignore_upper_default())));
  // The class's test: the member's own, called here with the class the scan runs as, so that
  // a subclass's update_issues is used; a replaced test is called by its declared names.
  nb::object test = own.attr("test_metrics");
  nb::object tested = test.is(common::py::held_object(test_key(member)))
                          ? test_metrics(member, own, functions, computed, lookup, flags)
                          : test("metrics_list"_a = functions, "calulated_metrics"_a = computed,
                                 "threshold_lookup"_a = lookup, "ignore_thresholds"_a = flags);
  if (measured != nullptr) tested = judged_against_chance(tested, computed, measured->counted, measured->rows);
  if (tied != nullptr && test.is(common::py::held_object(test_key(member)))) {
    std::size_t tests = 0;
    for (auto [feature, inner] : nb::borrow<nb::dict>(builtin("dict")(computed))) {
      if (common::py::sequence_contains(inner, nb::str("anderson_darling"))) ++tests;
    }
    const std::optional<double> level = family_wise_default_level("anderson_darling", tests);
    tested = ties_judged(tested, *tied, level.value_or(1.0), cls);
  }
  if (categories_of.is_valid() && test.is(common::py::held_object(test_key(member)))) {
    tested = categories_judged(tested, categories_of, nb::len(computed), cls);
  }
  info(cls, "Completed scan execution.");
  return limited_result(tested, argument(kwargs, "issue_storage_limit", nb::int_(issues::py::kDefaultIssueLimit)));
}

// execute of the whole-dataset scans: the prerequisites, the bias parameters (the bias scan
// needs the snapshot's own), the metrics, then the threshold test.
nb::object whole_dataset_execute(const MetricScanMember& member, nb::kwargs kwargs) {
  const bool bias = member.family == MetricFamily::kBias;
  nb::object cls = kwargs["cls"];
  nb::object snapshot = kwargs["snapshot"];
  info(cls, "Starting scan execution.");
  nb::object dataset = snapshot_dataset(snapshot);
  if (!common::py::truth(dataset.attr("has_predictions")) && snapshot_field(snapshot, &Snapshot::model).is_none()) {
    throw common::InvalidArgument(std::string("Unable to scan for ") + member.words +
                                  " issues on this snapshot as it has no model and the dataset does not provide "
                                  "predictions.");
  }
  nb::object bias_params = snapshot_field(snapshot, &Snapshot::bias_params);
  if (bias && bias_params.is_none()) {
    throw common::InvalidArgument("Unable to scan for bias issues on this snapshot as it has no bias paramaters.");
  }
  if (bias && !datasets::py::is_bias_dataset(dataset)) throw common::InvalidArgument(kNoBiasDataset);
  if (bias_params.is_none()) {
    bias_params = common::py::held_object(config::py::kBiasParamsKey)(
        "positive_outcome_label"_a = argument(kwargs, "positive_outcome_label", nb::int_(1)),
        "negative_outcome_label"_a = argument(kwargs, "negative_outcome_label", nb::int_(0)),
        "privileged"_a = nb::none(), "unprivileged"_a = nb::none(), "protected"_a = nb::none());
  }
  nb::list functions = named_entries(registry_of(member), argument(kwargs, "metric_filter", nb::none()));
  info(cls, std::string("Calculating ") + member.words + " metrics for dataset.");
  // The calculation and the test are read from the class the scan runs as (a subclass's are used).
  nb::handle own = cls;
  // The scan's own calculation hands on what it computed the values from, so that each
  // finding is tested against chance on those rows; a replaced one is tested as it answers.
  if (!nb::getattr(own, "calculate_metrics").is(common::py::held_object(calculate_key(member)))) {
    nb::object computed = own.attr("calculate_metrics")(snapshot, bias_params, functions);
    return test_computed(cls, member, own, functions, computed, kwargs);
  }
  MetricInputs inputs;
  nb::object computed = bias ? bias_calculate_metrics(snapshot, bias_params, functions, &inputs)
                             : accuracy_calculate_metrics(snapshot, bias_params, functions, &inputs);
  MeasuredOn measured;
  measured.counted = counted_values(functions, computed, inputs, bias_params, bias, cls, member.words);
  // Predictions held in memory have a length; another backend's (a Spark frame) count none here.
  if (inputs.predictions.is_valid() && !inputs.predictions.is_none() && !nb::isinstance<nb::str>(inputs.predictions)) {
    const Py_ssize_t length = PyObject_Length(inputs.predictions.ptr());
    if (length < 0) PyErr_Clear();
    measured.rows = length < 0 ? 0 : static_cast<long>(length);
  }
  return test_computed(cls, member, own, functions, computed, kwargs, &measured);
}

// --- the per-feature scans

bool knows(nb::handle dataset, nb::handle name) {
  const ScanDataset reads(dataset);
  return common::py::sequence_contains(reads.feature_names(), name) || reads.target_name().equal(name);
}

nb::object required_dataset(nb::handle snapshot, nb::object Snapshot::* field, const MetricScanMember& member) {
  nb::object dataset = snapshot_field(snapshot, field);
  if (dataset.is_none()) {
    throw common::InvalidArgument(
        std::string("Unable to scan for ") + member.words + " issues on this snapshot as its " +
        (field == &Snapshot::dataset ? "base dataset" : "comparison dataset") + " is missing.");
  }
  return dataset;
}

// The values a per-feature metric is given: the column as read, or its present values where
// the member compares present values only (a column without `dropna` is given as read).
nb::object present_values(const MetricScanMember& member, nb::object values) {
  if (!member.present_values_only || !nb::hasattr(values, "dropna")) return values;
  return values.attr("dropna")();
}

// `tied`, where given, receives the value counts the Anderson-Darling test takes of each
// feature's samples (those of few distinct values).
nb::object per_feature_calculate_metrics(const MetricScanMember& member, nb::handle snapshot, nb::handle features,
                                         nb::handle functions, nb::handle log, nb::kwargs extra,
                                         TiedFeatureCounts* tied = nullptr) {
  nb::dict computed = common::py::new_dict();
  const bool debug = debug_on(log);
  auto debug_line = [&](nb::handle metric_name, nb::handle feature, nb::handle values) {
    log.attr("debug")(std::string(member.debug_prefix) + text_of(metric_name) + "' for " + text_of(feature) + " - " +
                      repr_of(values));
  };
  // Every metric of a feature is given the same column: the built-in checks read it once.
  const metrics::py::ReadColumnsOnce read_once;
  const InPlaceChecks in_place = in_place_checks(member.base_only, snapshot, functions, extra);
  nb::object missing_categories =
      member.base_only
          ? nb::object()
          : nb::getattr(metrics::py::family_module(metrics::py::kCategoricalModule), "missing_categories", nb::none());
  const InPlaceSides in_place_sides_read =
      member.base_only ? InPlaceSides{} : in_place_sides(snapshot, functions, missing_categories, extra);
  for (nb::handle feature : features) {
    // The built-in checks count a column's values, whatever their order: they read the
    // source column in place, which holds the same rows as the stacked one.
    nb::object column;
    if (in_place.state != nullptr) {
      column = in_place.column(feature);
      std::optional<std::vector<nb::object>> records;
      if (column.is_valid()) records = metrics::py::typed_check_records(column, in_place.metrics, in_place.answers);
      if (records) {
        nb::dict values = common::py::new_dict();
        computed[feature] = values;
        for (std::size_t i = 0; i < records->size(); ++i) {
          nb::object metric_name = callable_name(in_place.metrics[i]);
          values[metric_name] = (*records)[i];
          if (debug) debug_line(metric_name, feature, values);
        }
        continue;
      }
    }
    nb::object base = required_dataset(snapshot, &Snapshot::dataset, member);
    nb::object comparison;
    if (!member.base_only) {
      if (!knows(base, feature)) continue;
      comparison = required_dataset(snapshot, &Snapshot::comparison_dataset, member);
      if (!knows(comparison, feature)) continue;
    }
    nb::dict values = common::py::new_dict();
    computed[feature] = values;
    std::optional<std::pair<nb::object, nb::object>> sides;
    if (!member.base_only) sides = in_place_sides_read.columns(feature);
    if (sides) column = sides->first;
    nb::object base_values =
        present_values(member, column.is_valid() ? column : nb::object(base.attr("get_segment_data")(feature)));
    nb::object comparison_values;
    if (!member.base_only) {
      comparison_values =
          present_values(member, sides ? sides->second : nb::object(comparison.attr("get_segment_data")(feature)));
    }
    for (nb::handle metric : functions) {
      nb::object metric_name = callable_name(metric);
      if (member.base_only) {
        values[metric_name] = metric(base_values, **extra);
      } else if (metric.is(missing_categories)) {
        // The built-in dispatches by its named samples, so that samples of another kind
        // (Spark frames) reach their handler; a metric of the user's gets them by position.
        values[metric_name] = metric("dataset"_a = base_values, "comparison_dataset"_a = comparison_values, **extra);
      } else if (tied != nullptr && text_of(metric_name) == "anderson_darling") {
        metrics::py::TiedCountsTaken taken;
        values[metric_name] = metric(base_values, comparison_values, **extra);
        if (taken.statistic()) {
          tied->push_back({nb::borrow(feature), std::move(taken.counts()), *taken.statistic()});
        }
      } else {
        values[metric_name] = metric(base_values, comparison_values, **extra);
      }
      if (debug) debug_line(metric_name, feature, values);
    }
  }
  return computed;
}

nb::object per_feature_execute(const MetricScanMember& member, nb::kwargs kwargs) {
  nb::object cls = kwargs["cls"];
  nb::object snapshot = kwargs["snapshot"];
  if (!kwargs.contains("features")) {
    throw common::TypeMismatch("execute() missing 1 required keyword-only argument: 'features'");
  }
  info(cls, "Starting scan execution.");
  if (snapshot_dataset(snapshot).is_none() && snapshot_comparison_dataset(snapshot).is_none()) {
    throw common::InvalidArgument(std::string("Unable to scan for ") + member.words +
                                  " issues on this snapshot as it missing datasets to run on.");
  }
  nb::list functions = named_entries(registry_of(member), argument(kwargs, "metric_filter", nb::none()));
  info(cls, std::string("Calculating ") + member.words + " metrics for dataset.");
  nb::object features = kwargs["features"];
  if (features.is_none() || nb::len(features) == 0) {
    nb::object base = required_dataset(snapshot, &Snapshot::dataset, member);
    features = member.base_only ? nb::object(datasets::py::feature_column_labels(base))
                                : nb::object(base.attr(member.feature_list));
    // The categories of a date are its days: a date listed categorical is compared by its
    // instants (the drift measures), not as categories.
    if (std::string(member.feature_list) == "categorical_features") features = without_datetimes(features, base);
  }
  // The calculation and the test are read from the class the scan runs as (a subclass's are used).
  nb::handle own = cls;
  // The scan's own calculation hands on the value counts its Anderson-Darling test took, where
  // a crossing of the default level on few distinct values is confirmed by random splits.
  if (ties_judged_by_default(member, kwargs) &&
      nb::getattr(own, "calculate_metrics").is(common::py::held_object(calculate_key(member)))) {
    TiedFeatureCounts tied;
    nb::object computed =
        per_feature_calculate_metrics(member, snapshot, features, functions, logger_of(cls), nb::kwargs(), &tied);
    return test_computed(cls, member, own, functions, computed, kwargs, nullptr, &tied);
  }
  nb::dict call = common::py::new_dict();
  call["snapshot"] = snapshot;
  call["features"] = features;
  call[member.functions_argument] = functions;
  call["log"] = logger_of(cls);
  nb::object computed = own.attr("calculate_metrics")(**call);
  // The built-in count of new categories at its default bound: a finding stands only where the
  // categories beyond chance cross it too.
  const bool own_calculation = nb::getattr(own, "calculate_metrics").is(common::py::held_object(calculate_key(member)));
  if (member.family == MetricFamily::kCategoricalData && own_calculation &&
      judged_by_default(kwargs, "missing_categories")) {
    return test_computed(cls, member, own, functions, computed, kwargs, nullptr, nullptr, snapshot);
  }
  return test_computed(cls, member, own, functions, computed, kwargs);
}

// --- the class

MetricExecuteForm execute_form(const MetricScanMember& member) {
  return {member.per_feature, member.family != MetricFamily::kBias, member.ignore_lower_default(),
          member.ignore_upper_default()};
}

nb::dict scan_parameters(const MetricScanMember& member) {
  nb::dict thresholds = common::py::new_dict();
  nb::list names = common::py::new_list();
  for (nb::handle entry : registry_of(member)) {
    nb::object name = callable_name(entry);
    thresholds[name] = metric_interval(member, nb::none(), name);
    names.append(name);
  }
  nb::dict parameters = common::py::new_dict();
  parameters["thresholds"] = thresholds;
  parameters["ignore_lower_threshold"] = nb::bool_(member.ignore_lower_default());
  parameters["ignore_upper_threshold"] = nb::bool_(member.ignore_upper_default());
  parameters["metric_filter"] = names;
  if (member.family == MetricFamily::kCategoricalData) {
    parameters["features"] = nb::none();
    parameters["comparison_dataset"] = nb::none();
  } else {
    parameters["positive_outcome_label"] = 1;
    parameters["negative_outcome_label"] = 0;
  }
  return parameters;
}

}  // namespace

const char* metric_scan_doc(const char* class_name) { return member_named(class_name).description; }

void add_metric_scan_members(const char* class_name, nb::handle cls) {
  const MetricScanMember& member = member_named(class_name);
  common::py::hold_object(class_key(member), cls);
  const MetricScanMember* m = &member;
  // `execute` tells an option the caller left out from one given its default (a per-feature
  // scan tests p-values at the family-wise level only while both sides are left out), so it
  // takes its options by name under the declared signature.
  auto run = [m](nb::kwargs kwargs) {
    return m->per_feature ? per_feature_execute(*m, std::move(kwargs)) : whole_dataset_execute(*m, std::move(kwargs));
  };
  nb::object execute_body = nb::cpp_function(run, nb::name("execute"));
  add_scan_members(cls, member.row(), description_of(member), execute_body,
                   common::py::annotated_signature_of(metric_execute_declaration(execute_form(member), run)),
                   config::py::UndeclaredPolicy::kUnchecked, run);
  common::py::def_class_operation(cls, "get_scan_parameters", [m](nb::handle) { return scan_parameters(*m); }, "cls"_a);
  if (member.per_feature) {
    common::py::def_static_operation(
        cls, "calculate_metrics",
        [m](nb::handle snapshot, nb::handle features, nb::handle functions, nb::handle log, nb::kwargs extra) {
          return per_feature_calculate_metrics(*m, snapshot, features, functions, log, std::move(extra));
        },
        "snapshot"_a, "features"_a, nb::arg(member.functions_argument), "log"_a, "kwargs"_a);
    common::py::hold_object(calculate_key(member), cls.attr("calculate_metrics"));
    common::py::def_static_operation(
        cls, "update_issues",
        [m](nb::handle metric_name_value, nb::handle ametric_function, nb::handle min_max_threshold,
            nb::handle issue_aggregate, nb::handle feature, nb::handle issues) {
          update_issues(*m, metric_name_value, ametric_function, min_max_threshold, issue_aggregate, feature, issues);
        },
        "metric_name_value"_a, "ametric_function"_a.none(), "min_max_threshold"_a, "issue_aggregate"_a,
        "feature"_a.none(), "issues"_a);
  } else {
    common::py::def_static_operation(
        cls, "calculate_metrics",
        [m](nb::handle snapshot, nb::handle bias_params, nb::handle functions) {
          return m->family == MetricFamily::kBias ? bias_calculate_metrics(snapshot, bias_params, functions)
                                                  : accuracy_calculate_metrics(snapshot, bias_params, functions);
        },
        "snapshot"_a, "bias_params"_a, nb::arg(member.functions_argument));
    common::py::hold_object(calculate_key(member), cls.attr("calculate_metrics"));
    common::py::def_static_operation(
        cls, "update_issues",
        [m](nb::handle metric_name_value, nb::handle ametric_function, nb::handle min_max_threshold,
            nb::handle issue_aggregate, nb::handle issues) {
          update_issues(*m, metric_name_value, ametric_function, min_max_threshold, issue_aggregate, nb::none(),
                        issues);
        },
        "metric_name_value"_a, "ametric_function"_a.none(), "min_max_threshold"_a, "issue_aggregate"_a, "issues"_a);
  }
  common::py::def_static_operation(
      cls, "test_metrics",
      [m](nb::handle metrics_list, nb::handle calulated_metrics, nb::handle threshold_lookup,
          nb::handle ignore_thresholds) {
        // Called as a static operation, the test is the declaring class's own.
        return test_metrics(*m, own_class(*m), metrics_list, calulated_metrics, threshold_lookup, ignore_thresholds);
      },
      "metrics_list"_a, "calulated_metrics"_a, "threshold_lookup"_a.none() = nb::none(),
      "ignore_thresholds"_a = common::py::tuple_of(false, false));
  common::py::hold_object(test_key(member), cls.attr("test_metrics"));
  common::py::hold_object(update_issues_key(member), cls.attr("update_issues"));
}

}  // namespace pellar::core::snapshots::py
