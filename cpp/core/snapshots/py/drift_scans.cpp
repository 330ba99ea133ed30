#include "core/snapshots/py/drift_scans.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "core/algorithms/concept_significance.hpp"
#include "common/py/class_operations.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/config/py/config_filled_call.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/measures/py/drift_measures.hpp"
#include "core/measures/py/measure_records.hpp"
#include "core/snapshots/py/abstract_scan.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/threshold_engine.hpp"

namespace pellar::core::snapshots::py {
namespace {

using namespace nb::literals;


// The default-table entry of a measure: concept-drift measures share the concept entry.
std::optional<DefaultThreshold> table_entry(const std::string& prefix, nb::handle name) {
  return default_threshold(prefix == kConceptPrefix ? std::string(kConceptPrefix) : text_of(name));
}

// The interval of a measure: the user's, else the default table's, else (0.5, 1.0).
nb::object drift_interval(nb::handle threshold_lookup, nb::handle name, const std::string& prefix) {
  if (!threshold_lookup.is_none() && nb::cast<bool>(threshold_lookup.attr("__contains__")(name))) {
    return threshold_lookup[name];
  }
  Interval found{0.5, 1.0};
  if (auto entry = table_entry(prefix, name)) found = entry->interval;
  return nb::make_tuple(found.lower, found.upper);
}

// The flags of one measure: a flag given as None follows the measure's default side (a
// measure the table does not know is tested on its upper side).
IgnoreFlags drift_flags(nb::handle ignore_thresholds, nb::handle name, const std::string& prefix) {
  auto [lower, upper] = split_pair(ignore_thresholds);
  const auto entry = table_entry(prefix, name);
  const IgnoreFlags own = entry ? flags_testing(entry->side) : IgnoreFlags{true, false};
  return {lower.is_none() ? own.lower : common::py::truth(lower), upper.is_none() ? own.upper : common::py::truth(upper)};
}

std::string key_of(const std::string& prefix, nb::handle name, const char* side) {
  return prefix + "_(" + text_of(name) + ")_" + side + "_threshold";
}

const char* scan_name_of(const std::string& prefix) {
  if (prefix == "target_drift") return "scan_target_drift_metrics";
  if (prefix == kConceptPrefix) return "scan_concept_drift_metrics";
  return "scan_drift_metrics";
}

nb::object drift_logger(const std::string& prefix) {
  return common::py::cached_module("logging").attr("getLogger")(scan_name_of(prefix));
}

// The test of the drift scans: one value per (feature, measure), judged by the engine. The
// target scan names its target for every value; the concept scan's values are plain numbers.
// The lookup a test runs with: the caller's, plus the family-wise interval of every p-value
// measure that the caller left to the default table, when both flags are left to the
// measures' own sides (None). Each such measure is tested at its level divided by the
// number of values tested with it, so that unchanged features are reported at the level
// for the whole scan rather than for each feature.
nb::object family_wise_lookup(const std::string& prefix, bool target, nb::handle drift_measures, nb::handle calculated,
                              nb::handle threshold_lookup, nb::handle ignore_thresholds) {
  auto [lower, upper] = split_pair(ignore_thresholds);
  if (!lower.is_none() || !upper.is_none() || prefix == kConceptPrefix) return nb::borrow(threshold_lookup);
  nb::dict lookup;
  if (!threshold_lookup.is_none()) lookup = nb::borrow<nb::dict>(builtin("dict")(threshold_lookup));
  nb::dict values = nb::borrow<nb::dict>(builtin("dict")(calculated));
  bool corrected = false;
  for (nb::handle measure : drift_measures) {
    nb::object name = measure.attr("__name__");
    const auto entry = table_entry(prefix, name);
    if (!entry || !is_p_value(text_of(name)) || lookup.contains(name)) continue;
    std::size_t tests = 0;
    if (target) {
      tests = values.contains(name) ? 1 : 0;
    } else {
      for (auto [feature, inner] : values) {
        if (common::py::truth(inner.attr("__contains__")(name))) ++tests;
      }
    }
    const Interval interval = family_wise_interval(text_of(name), entry->interval, tests);
    lookup[name] = nb::make_tuple(interval.lower, interval.upper);
    corrected = true;
  }
  return corrected ? nb::object(lookup) : nb::borrow(threshold_lookup);
}

}  // namespace

nb::dict features_within_chance(nb::handle pvalues) {
  nb::dict within;
  if (pvalues.is_none()) return within;
  nb::dict given = nb::borrow<nb::dict>(builtin("dict")(pvalues));
  std::vector<double> values;
  values.reserve(given.size());
  for (auto [feature, p] : given) values.push_back(real_of(p));
  const std::vector<bool> beyond = algorithms::concept_drift_beyond_chance(values);
  std::size_t i = 0;
  for (auto [feature, p] : given) {
    if (!beyond[i++]) within[feature] = p;
  }
  return within;
}

nb::object drift_test(const std::string& prefix, nb::handle target_name, nb::handle drift_measures,
                      nb::handle calculated, nb::handle caller_lookup, nb::handle ignore_thresholds,
                      nb::handle pvalues) {
  const bool target = prefix == "target_drift";
  const bool plain_values = prefix == kConceptPrefix;
  nb::object threshold_lookup =
      family_wise_lookup(prefix, target, drift_measures, calculated, caller_lookup, ignore_thresholds);
  const std::string family = plain_values ? kConceptPrefix : "feature_drift";
  nb::dict lookup;
  for (nb::handle function : drift_measures) lookup[function.attr("__name__")] = function;
  nb::object segment = global_segment(lookup.keys());
  nb::dict aggregates = create_issue_aggregate_dict(drift_measures, threshold_lookup, ignore_thresholds, prefix);
  nb::object builder = ::pellar::core::issues::py::issue_builder_type()();
  nb::list issues;
  nb::object log = drift_logger(prefix);
  const nb::dict within_chance = features_within_chance(pvalues);

  auto count_tested = [&](const nb::str& below, const nb::str& above) {
    if (aggregates.contains(below)) aggregates[below].attr("add_issue_tested")();
    if (aggregates.contains(above)) aggregates[above].attr("add_issue_tested")();
  };
  auto test_one = [&](nb::handle feature, nb::handle name, nb::handle record) {
    nb::str below(key_of(prefix, name, "below").c_str());
    nb::str above(key_of(prefix, name, "above").c_str());
    nb::object value = plain_values ? nb::borrow(record) : nb::object(record.attr("value"));
    if (value.is_none()) {
      // No comparable value (an empty share list): tested, no issue.
      count_tested(below, above);
      log.attr("warning")("Drift measure '" + text_of(name) + "' for " + text_of(feature) +
                          " has no value; it is counted as tested without an issue.");
      return;
    }
    nb::tuple bounds = calculate_threshold_from_value(value, name, threshold_lookup, ignore_thresholds, family);
    const double v = real_of(value);
    if (std::isnan(v)) {
      // A measure that could not compare the two samples says nothing about drift.
      count_tested(below, above);
      log.attr("warning")("Drift measure '" + text_of(name) + "' for " + text_of(feature) +
                          " is NaN; it is counted as tested without an issue.");
      return;
    }
    const Verdict verdict = judge(v, {real_of(bounds[0]), real_of(bounds[1])});
    if (verdict == Verdict::kInside) {
      count_tested(below, above);
      return;
    }
    if (within_chance.contains(feature)) {
      count_tested(below, above);
      log.attr("info")("Concept drift measure '" + text_of(name) + "' for " + text_of(feature) + " = " +
                       repr_of(value) + " crosses its threshold, but the change of the target's distribution is "
                       "within chance (p = " + repr_of(within_chance[feature]) +
                       "); it is counted as tested without an issue.");
      return;
    }
    const nb::str& found = verdict == Verdict::kBelow ? below : above;
    const nb::str& other = verdict == Verdict::kBelow ? above : below;
    if (aggregates.contains(other)) aggregates[other].attr("add_issue_tested")();
    nb::object aggregate = aggregates[found];
    nb::object issue = builder.attr("reset")()
                           .attr("add_issue_name")(aggregate.attr("name"))
                           .attr("add_feature_name")(feature)
                           .attr("add_measure")(lookup[name], value)
                           .attr("add_segment")("all")
                           .attr("add_threshold")(bounds[2])
                           .attr("build")();
    aggregate.attr("add_issue_found")(issue);
    issues.append(issue);
  };

  if (target) {
    for (auto [name, record] : nb::borrow<nb::dict>(builtin("dict")(calculated))) test_one(target_name, name, record);
  } else {
    for (auto [feature, inner] : nb::borrow<nb::dict>(builtin("dict")(calculated))) {
      for (auto [name, record] : nb::borrow<nb::dict>(builtin("dict")(inner))) test_one(feature, name, record);
    }
  }
  nb::list segments;
  segments.append(segment);
  return new_scan_result(segments, issues, builtin("list")(aggregates.attr("values")()), nb::dict());
}

namespace {

nb::list selected_measures(nb::handle drift_measures) {
  nb::list selected;
  for (nb::handle measure : measures::py::drift_measures_registry()) {
    if (drift_measures.is_none() || common::py::truth(drift_measures.attr("__contains__")(measure.attr("__name__")))) {
      selected.append(measure);
    }
  }
  if (nb::len(selected) == 0) throw common::InvalidArgument("No appplicable drift measures available.");
  return selected;
}

nb::list feature_list(nb::handle snapshot, nb::handle base, nb::handle comparison, nb::handle features) {
  nb::object chosen = nb::borrow(features);
  if (chosen.is_none()) {
    nb::object significant = nb::getattr(snapshot, "significant_features", nb::none());
    if (!significant.is_none() && nb::len(significant) > 0) chosen = significant;
  }
  nb::list names;
  if (chosen.is_none()) {
    nb::object theirs = comparison.attr("feature_names");
    for (nb::handle name : base.attr("feature_names")) {
      if (common::py::truth(theirs.attr("__contains__")(name))) names.append(name);
    }
    names.sort();
  } else {
    for (nb::handle name : chosen) names.append(name);
  }
  if (nb::len(names) < 1) {
    throw common::InvalidArgument(
        "Cannot run feature drift as the datasets  have no features in common present in  specified feature list.");
  }
  for (nb::handle name : names) {
    if (!common::py::truth(base.attr("feature_names").attr("__contains__")(name)) ||
        !common::py::truth(comparison.attr("feature_names").attr("__contains__")(name))) {
      throw common::InvalidArgument("\"" + text_of(name) + "\" not present in both snapshot datasets.");
    }
  }
  return names;
}

const char* const kExecuteNames[] = {"cls", "snapshot", "thresholds", "drift_measures", "ignore_lower_threshold",
                                     "ignore_upper_threshold", "features", "issue_storage_limit"};

nb::dict further_arguments(const nb::kwargs& kwargs) {
  nb::dict further;
  for (auto [key, value] : kwargs) {
    bool declared = false;
    for (const char* name : kExecuteNames) declared = declared || text_of(key) == name;
    if (!declared) further[key] = value;
  }
  return further;
}

// The feature values of measures left to their defaults: the measures that bin their
// samples on every feature, the others only on features that are numbers in both datasets
// (each pair left out logs a warning). The values keep the order of `features`.
nb::object default_drift_values(nb::handle module, nb::handle snapshot, nb::handle base, nb::handle comparison,
                                nb::handle features, nb::handle measures, nb::handle log, const nb::dict& further) {
  nb::list numeric;
  nb::list other;
  nb::list binned;
  for (nb::handle name : features) {
    if (numeric_on_both(base, comparison, name)) {
      numeric.append(name);
    } else {
      binned = measures::py::measures_for_values(measures, false, name, log);
      other.append(name);
    }
  }
  auto values = [&](nb::handle chosen, nb::handle functions) -> nb::dict {
    if (nb::len(chosen) == 0 || nb::len(functions) == 0) return nb::dict();
    return nb::borrow<nb::dict>(builtin("dict")(module.attr("calculate_drift_measures")(
        "snapshot"_a = snapshot, "features"_a = chosen, "drift_functions"_a = functions, "log"_a = log, **further)));
  };
  if (nb::len(other) == 0) return values(numeric, measures);
  nb::dict numeric_values = values(numeric, measures);
  nb::dict other_values = values(other, binned);
  nb::dict result;
  for (nb::handle name : features) {
    if (numeric_values.contains(name)) {
      result[name] = numeric_values[name];
    } else {
      result[name] = other_values.contains(name) ? nb::object(other_values[name]) : nb::object(nb::dict());
    }
  }
  return result;
}

// The declared options of a drift scan's execute (the target scan has no `features`).
struct DriftOptions {
  nb::handle thresholds, drift_measures, ignore_lower_threshold, ignore_upper_threshold, features, issue_storage_limit;
};

nb::object drift_execute(bool target, nb::handle cls, nb::handle snapshot, const DriftOptions& options,
                         const nb::kwargs& kwargs) {
  log_info(cls, "Starting scan execution.");
  nb::object base = snapshot.attr("dataset");
  nb::object comparison = snapshot.attr("comparison_dataset");
  if (base.is_none() || comparison.is_none()) {
    throw common::InvalidArgument("A drift scan requires a snapshot with a dataset and a matching comparison dataset.");
  }
  nb::object wanted = nb::borrow(options.drift_measures);
  nb::list measures = selected_measures(wanted);
  // Measures left to their defaults test each feature only with the measures that can
  // compare its values; a measure the caller names is called on every feature.
  const bool defaults = wanted.is_none();
  nb::object module = common::py::held_object(kDriftModuleKey);
  nb::object own = module.attr(target ? "TargetDriftMetricScan" : "DriftMetricScan");
  nb::dict further = further_arguments(kwargs);
  nb::object flags = nb::make_tuple(options.ignore_lower_threshold, options.ignore_upper_threshold);
  nb::object thresholds = nb::borrow(options.thresholds);
  nb::object tested;
  if (target) {
    log_info(cls, "Calculating drift metrics for dataset.");
    if (defaults) {
      nb::object name = base.attr("target_name");
      measures = measures::py::measures_for_values(measures, numeric_on_both(base, comparison, name), name,
                                                   cls.attr("log"));
      if (nb::len(measures) == 0) throw common::InvalidArgument("No appplicable drift measures available.");
    }
    nb::object computed = module.attr("calculate_target_drift_measures")(
        "snapshot"_a = snapshot, "drift_functions"_a = measures, "log"_a = nb::object(cls.attr("log")), **further);
    log_info(cls, "Computed target drift metrics for the snapshot " + repr_of(computed));
    tested = own.attr("test_metrics")("target_name"_a = nb::object(base.attr("target_name")), "drift_measures"_a = measures,
                                      "calculated_measures"_a = computed, "threshold_lookup"_a = thresholds,
                                      "ignore_thresholds"_a = flags);
  } else {
    nb::list features = feature_list(snapshot, base, comparison, options.features);
    log_info(cls, "Calculating drift metrics for dataset.");
    nb::object computed =
        defaults ? default_drift_values(module, snapshot, base, comparison, features, measures, cls.attr("log"), further)
                 : module.attr("calculate_drift_measures")("snapshot"_a = snapshot, "features"_a = features,
                                                           "drift_functions"_a = measures, "log"_a = nb::object(cls.attr("log")),
                                                           **further);
    log_info(cls, "Computed drift metrics for the dataset " + repr_of(computed));
    tested = own.attr("test_metrics")("drift_measures"_a = measures, "calculated_measures"_a = computed,
                                      "threshold_lookup"_a = thresholds, "ignore_thresholds"_a = flags);
  }
  log_info(cls, "Completed scan execution.");
  return limited_result(tested, options.issue_storage_limit);
}

}  // namespace

// The parameters a drift scan advertises: every measure of `registry` with its default
// interval, and the flags None (each measure on its own side).
nb::dict drift_parameters(const nb::list& registry, const std::string& family, const char* measures_key) {
  nb::dict thresholds;
  nb::list names;
  for (nb::handle measure : registry) {
    nb::object name = measure.attr("__name__");
    thresholds[name] = drift_interval(nb::none(), name, family);
    names.append(name);
  }
  nb::dict parameters;
  parameters["thresholds"] = thresholds;
  parameters["ignore_lower_threshold"] = nb::none();
  parameters["ignore_upper_threshold"] = nb::none();
  parameters[measures_key] = names;
  return parameters;
}

nb::dict create_issue_aggregate_dict(nb::handle drift_measures, nb::handle threshold_lookup,
                                     nb::handle ignore_thresholds, const std::string& prefix) {
  split_pair(ignore_thresholds);
  nb::dict result;
  nb::handle aggregate_type = ::pellar::core::issues::py::issue_aggregate_type();
  for (nb::handle measure : drift_measures) {
    nb::object name = measure.attr("__name__");
    nb::object interval = drift_interval(threshold_lookup, name, prefix);
    const IgnoreFlags flags = drift_flags(ignore_thresholds, name, prefix);
    if (!flags.lower) {
      result[key_of(prefix, name, "below").c_str()] = aggregate_type(
          "name"_a = prefix + "_below_threshold", "threshold"_a = interval, "measure"_a = measure);
    }
    if (!flags.upper) {
      result[key_of(prefix, name, "above").c_str()] = aggregate_type(
          "name"_a = prefix + "_above_threshold", "threshold"_a = interval, "measure"_a = measure);
    }
  }
  return result;
}

nb::tuple calculate_threshold_from_value(nb::handle ameasure_value, nb::handle ameasure_name,
                                         nb::handle threshold_lookup, nb::handle ignore_thresholds,
                                         const std::string& family) {
  nb::object interval = drift_interval(threshold_lookup, ameasure_name, family);
  auto [lower, upper] = split_pair(interval);
  const IgnoreFlags flags = drift_flags(ignore_thresholds, ameasure_name, family);
  nb::object min_threshold = lower;
  nb::object max_threshold = upper;
  if (flags.lower || flags.upper) {
    if (ameasure_value.is_none()) {
      throw common::TypeMismatch("A drift value of None cannot be compared with a threshold.");
    }
    const Interval bounds = widened_bounds(real_of(ameasure_value), {real_of(lower), real_of(upper)}, flags);
    if (flags.lower) min_threshold = nb::float_(bounds.lower);
    if (flags.upper) max_threshold = nb::float_(bounds.upper);
  }
  return nb::make_tuple(min_threshold, max_threshold, interval);
}

void add_drift_scan_members(bool target, nb::handle cls) {
  const char* scan_name = target ? "scan_target_drift_metrics" : "scan_drift_metrics";
  const char* description = target ? "Scan for target drift issues. This scans for issues in drift of a target feature "
                                     "between the base dataset and a comparison dataset."
                                   : "Scan for drift issues. This scans for issues in drift of features between the base "
                                     "dataset and the comparison dataset and in the snapshot.";
  // None flags: each measure is tested on its own default side.
  if (target) {
    add_scan_members(
        cls, scan_name, "DRIFT_METRICS", description,
        nb::cpp_function(
            [](nb::handle cls, nb::handle snapshot, nb::handle thresholds, nb::handle drift_measures,
               nb::handle ignore_lower_threshold, nb::handle ignore_upper_threshold, nb::handle issue_storage_limit,
               nb::kwargs kwargs) {
              return drift_execute(true, cls, snapshot,
                                   {thresholds, drift_measures, ignore_lower_threshold, ignore_upper_threshold,
                                    nb::none(), issue_storage_limit},
                                   kwargs);
            },
            nb::name("execute"), "cls"_a, nb::kw_only(), "snapshot"_a, "thresholds"_a.none() = nb::none(),
            "drift_measures"_a.none() = nb::none(), "ignore_lower_threshold"_a.none() = nb::none(),
            "ignore_upper_threshold"_a.none() = nb::none(),
            "issue_storage_limit"_a.none() = issues::py::kDefaultIssueLimit, "kwargs"_a));
  } else {
    add_scan_members(
        cls, scan_name, "DRIFT_METRICS", description,
        nb::cpp_function(
            [](nb::handle cls, nb::handle snapshot, nb::handle thresholds, nb::handle drift_measures,
               nb::handle ignore_lower_threshold, nb::handle ignore_upper_threshold, nb::handle features,
               nb::handle issue_storage_limit, nb::kwargs kwargs) {
              return drift_execute(false, cls, snapshot,
                                   {thresholds, drift_measures, ignore_lower_threshold, ignore_upper_threshold,
                                    features, issue_storage_limit},
                                   kwargs);
            },
            nb::name("execute"), "cls"_a, nb::kw_only(), "snapshot"_a, "thresholds"_a.none() = nb::none(),
            "drift_measures"_a.none() = nb::none(), "ignore_lower_threshold"_a.none() = nb::none(),
            "ignore_upper_threshold"_a.none() = nb::none(), "features"_a.none() = nb::none(),
            "issue_storage_limit"_a.none() = issues::py::kDefaultIssueLimit, "kwargs"_a));
  }
  common::py::def_class_operation(
      cls, "get_scan_parameters",
      [](nb::handle) {
        return drift_parameters(measures::py::drift_measures_registry(), "feature_drift", "drift_measures");
      },
      "cls"_a);
  if (target) {
    common::py::def_static_operation(
        cls, "test_metrics",
        [](nb::handle target_name, nb::handle drift_measures, nb::handle calculated_measures,
           nb::handle threshold_lookup, nb::handle ignore_thresholds) {
          return drift_test("target_drift", target_name, drift_measures, calculated_measures, threshold_lookup,
                            ignore_thresholds);
        },
        "target_name"_a, "drift_measures"_a, "calculated_measures"_a, "threshold_lookup"_a.none() = nb::none(),
        "ignore_thresholds"_a = nb::make_tuple(false, false));
  } else {
    common::py::def_static_operation(
        cls, "test_metrics",
        [](nb::handle drift_measures, nb::handle calculated_measures, nb::handle threshold_lookup,
           nb::handle ignore_thresholds) {
          return drift_test("feature_drift", nb::none(), drift_measures, calculated_measures, threshold_lookup,
                            ignore_thresholds);
        },
        "drift_measures"_a, "calculated_measures"_a, "threshold_lookup"_a.none() = nb::none(),
        "ignore_thresholds"_a = nb::make_tuple(false, false));
  }
}

}  // namespace pellar::core::snapshots::py
