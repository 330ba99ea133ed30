/*
 * Runs the feature and target drift scans behind their Python classes, and holds the threshold,
 * aggregate and parameter helpers around them. An execute call collects its keywords, checks the
 * datasets, selects measures and features, and then offers the work to the native scan. If that
 * gives no result, the values are measured through the public module's computation and judged by
 * the class's `test_metrics`, which leads back to `drift_test` unless a subclass replaces it.
 * Registration must hold the library's own `test_metrics` under its key, because a run compares
 * against that object to decide whether p-values are passed along.
 */
#include "core/snapshots/py/drift_scans.hpp"
#include "common/py/checked_objects.hpp"
#include "common/py/value_order.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/known_names.hpp"
#include "core/algorithms/concept_significance.hpp"
#include "common/py/class_operations.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/public_parts.hpp"
#include "common/py/import_cache.hpp"
#include "core/config/py/config_filled_call.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/measures/py/drift_measures.hpp"
#include "core/measures/py/measure_records.hpp"
#include "core/snapshots/py/abstract_scan.hpp"
#include "core/snapshots/py/drift_scan_native.hpp"
#include "core/snapshots/py/drift_prefetch.hpp"
#include "core/snapshots/py/drift_scan_records.hpp"
#include "core/snapshots/py/execute_declaration.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/snapshots/py/scan_support.hpp"
#include "core/snapshots/threshold_steps.hpp"

namespace pellar::core::snapshots::py {
namespace {

using namespace nb::literals;

// A measure's interval (the caller's object as given, else the resolved pair) and its ignored
// sides (a flag given as None follows the measure's own side), resolved once.
struct DriftSides {
  nb::object interval;
  IgnoreFlags ignore;
};

// Joins a measure's defaults with what the caller gave. An invalid `ignore_thresholds` leaves both
// sides to the measure, as `drift_parameters` does; `threshold_lookup` must be a valid object,
// with None for no lookup.
DriftSides drift_sides(nb::handle threshold_lookup, nb::handle ignore_thresholds, nb::handle name,
                       const std::string& prefix) {
  std::optional<bool> ignore_lower, ignore_upper;
  if (ignore_thresholds.is_valid()) {
    auto [lower, upper] = split_pair(ignore_thresholds);
    ignore_lower = flag_of(lower);
    ignore_upper = flag_of(upper);
  }
  // Resolved even when the caller gives an interval, because the ignored sides are taken from this
  // result in both cases.
  const ResolvedThreshold resolved = drift_threshold(prefix, text_of(name), std::nullopt, ignore_lower, ignore_upper);
  // Membership is tested before subscripting, so a caller may give intervals for some measures and
  // leave the others to their defaults. An entry that is present is used as it stands, even if it
  // is None.
  const bool named = !threshold_lookup.is_none() && common::py::sequence_contains(threshold_lookup, name);
  return {named ? nb::object(threshold_lookup[name])
                : nb::object(common::py::tuple_of(resolved.interval.lower, resolved.interval.upper)),
          resolved.ignore};
}

// The measure name goes in parentheses between prefix and side: "feature_drift", a measure named
// "psi" and "above" give "feature_drift_(psi)_above_threshold".
std::string key_of(const std::string& prefix, nb::handle name, const char* side) {
  return prefix + "_(" + text_of(name) + ")_" + side + "_threshold";
}

}  // namespace

// The p-values are judged together in one call, since the level depends on how many features are
// tested. Calling this per feature, or on a subset, can therefore give other answers than one call
// over the whole run.
nb::dict features_within_chance(nb::handle pvalues) {
  nb::dict within = common::py::new_dict();
  if (pvalues.is_none()) return within;
  // Building a dict accepts a mapping or pairs, and gives both loops below the same iteration
  // order.
  nb::dict given = nb::borrow<nb::dict>(builtin("dict")(pvalues));
  std::vector<double> values;
  values.reserve(given.size());
  for (auto [feature, p] : given) values.push_back(real_of(p));
  const std::vector<bool> beyond = algorithms::concept_drift_beyond_chance(values);
  std::size_t i = 0;
  for (auto [feature, p] : given) {
    // Results are matched to features by position alone, so the index has to advance for features
    // beyond chance too; advancing it just for the kept ones would attach later answers to the
    // wrong names.
    if (!beyond[i++]) within[feature] = p;
  }
  return within;
}

nb::object drift_test(const std::string& prefix, nb::handle target_name, nb::handle drift_measures,
                      nb::handle calculated, nb::handle caller_lookup, nb::handle ignore_thresholds,
                      nb::handle pvalues) {
  // No issue limit is applied here: `limited` keeps its default of false, and `drift_execute`
  // trims the result afterwards.
  return drift_scan_result(
      drift_run_of_values(prefix, target_name, drift_measures, calculated, caller_lookup, ignore_thresholds, pvalues));
}

namespace {

// Throws instead of returning an empty list, so callers start with at least one measure. The
// target scan has to check again after it narrows the list by the kind of target.
nb::list selected_measures(nb::handle drift_measures) {
  nb::list selected = named_entries(measures::py::drift_measures_registry(), drift_measures);
  if (nb::len(selected) == 0) throw common::InvalidArgument("No appplicable drift measures available.");
  return selected;
}

// The features both datasets measure, sorted (names of numbers and of texts kind by kind).
nb::list features_both_hold(const ScanDataset& base, const ScanDataset& comparison) {
  const nb::object ours = base.measured_feature_names();
  const nb::object theirs = comparison.measured_feature_names();
  nb::list shared = common::py::new_list();
  for (nb::handle name : ours) {
    if (common::py::sequence_contains(theirs, name)) shared.append(name);
  }
  // Sorting keeps the default feature order, and the list shown in the refusal message,
  // independent of the order in which the base dataset names its features.
  return common::py::ascending_values(shared);
}

// Stops at the first name that is not shared. An empty `names` passes, so a caller that needs at
// least one feature must check that itself.
void refuse_features_not_both_held(nb::handle names, const nb::list& shared) {
  for (nb::handle name : names) {
    if (!common::py::sequence_contains(shared, name)) {
      throw common::InvalidArgument("\"" + text_of(name) +
                                    "\" not present in both snapshot datasets. The features both hold are: " +
                                    common::listed_names(common::py::texts_of(shared)) + ".");
    }
  }
}

// The caller's features win, then the snapshot's non-empty `significant_features`, then every
// shared feature. With shared features a and b, significant features [a] test a alone, while an
// empty significant list tests both. An empty list from the caller is not None, so it does not
// fall back and ends in the error below.
nb::list feature_list(nb::handle snapshot, const ScanDataset& base, const ScanDataset& comparison,
                      nb::handle features) {
  nb::object chosen = nb::borrow(features);
  if (chosen.is_none()) {
    // A snapshot without this attribute is treated like one whose value is None.
    nb::object significant = nb::getattr(snapshot, "significant_features", nb::none());
    if (!significant.is_none() && nb::len(significant) > 0) chosen = significant;
  }
  const nb::list shared = features_both_hold(base, comparison);
  nb::list names = common::py::new_list();
  if (chosen.is_none()) {
    names = shared;
  } else {
    // Copied name by name, which keeps the caller's order and any duplicates and leaves the
    // caller's own object untouched.
    for (nb::handle name : chosen) names.append(name);
  }
  // Comes before the membership check because an empty list would pass that check.
  if (nb::len(names) < 1) {
    throw common::InvalidArgument(
        "Cannot run feature drift as the datasets  have no features in common present in  specified feature list.");
  }
  // Names taken from `significant_features` are held to the same rule as the caller's: one missing
  // from either dataset stops the scan instead of being skipped.
  refuse_features_not_both_held(names, shared);
  return names;
}

}  // namespace

// Applies the membership rule of `feature_list` ahead of a run. A snapshot lacking either dataset
// passes here, and `drift_execute` refuses it when the scan runs. `features` must be iterable;
// None is not read as "all features" here.
void check_drift_features(nb::handle snapshot, nb::handle features) {
  nb::object base = snapshot_dataset(snapshot);
  nb::object comparison = snapshot_comparison_dataset(snapshot);
  if (base.is_none() || comparison.is_none()) return;
  refuse_features_not_both_held(features, features_both_hold(ScanDataset(base), ScanDataset(comparison)));
}

namespace {

// Keep these names in step with `DriftOptions` and `drift_execute_declaration`. An option missing
// from this list would be forwarded to the measure computation as an extra keyword, and would also
// keep the loop from recording p-values.
const char* const kExecuteNames[] = {"cls",
                                     "snapshot",
                                     "thresholds",
                                     "drift_measures",
                                     "ignore_lower_threshold",
                                     "ignore_upper_threshold",
                                     "features",
                                     "issue_storage_limit"};

// Keeps the keywords that `execute` does not declare itself; they are handed on unchanged to the
// measure computation.
nb::dict further_arguments(const nb::kwargs& kwargs) {
  nb::dict further = common::py::new_dict();
  for (auto [key, value] : kwargs) {
    bool declared = false;
    for (const char* name : kExecuteNames) declared = declared || text_of(key) == name;
    if (!declared) further[key] = value;
  }
  return further;
}

// The feature values: the measures that bin their samples on every feature, the others only
// on features that are numbers in both datasets (each pair left out logs a warning), except a
// caller's own measure that the caller `named`, which is called on every feature. The values
// keep the order of `features`.
nb::object feature_drift_values(nb::handle computation, nb::handle snapshot, nb::handle base, nb::handle comparison,
                                nb::handle features, nb::handle measures, nb::handle log, const nb::dict& further,
                                bool named) {
  // Two groups are kept because each goes to the computation with its own measures: features that
  // are numbers in both datasets with the full list, the rest with the reduced one.
  nb::list numeric = common::py::new_list();
  nb::list other = common::py::new_list();
  nb::list binned = common::py::new_list();
  for (nb::handle name : features) {
    if (tested_as_numbers(base, comparison, name)) {
      numeric.append(name);
    } else {
      // Called for each such feature because every pair left out is logged under its name; the
      // list from the last call then serves the whole group.
      binned = measures::py::measures_for_values(measures, false, name, log, named);
      other.append(name);
    }
  }
  // Skips the computation when there is nothing to measure, so a replacement is not called with an
  // empty list. Arguments go by keyword, which means a replacement must accept these names, and
  // its answer may be any mapping or pairs that `dict` accepts.
  auto values = [&](nb::handle chosen, nb::handle functions) -> nb::dict {
    if (nb::len(chosen) == 0 || nb::len(functions) == 0) return nb::dict();
    return nb::borrow<nb::dict>(builtin("dict")(computation(
        "snapshot"_a = snapshot, "features"_a = chosen, "drift_functions"_a = functions, "log"_a = log, **further)));
  };
  // With one group there is nothing to merge, so the computation's values are returned directly.
  if (nb::len(other) == 0) return values(numeric, measures);
  // The numeric features' loop may start the other features' jobs, to run beside its own.
  const DriftLaterLoop later(nb::len(numeric) > 0 && nb::len(measures) > 0 ? other : nb::list(), binned);
  // `later` must exist before this call and stay in scope through it, since the other features'
  // jobs may be started from inside the numeric loop.
  nb::dict numeric_values = values(numeric, measures);
  nb::dict other_values = values(other, binned);
  // Merged in the order of `features`, with an empty dict for a feature that has no values. For
  // features age (numbers) and city (texts) where no measure can take texts, the result is age
  // with its values and city with an empty dict.
  nb::dict result = common::py::new_dict();
  for (nb::handle name : features) {
    if (numeric_values.contains(name)) {
      result[name] = numeric_values[name];
    } else {
      result[name] = other_values.contains(name) ? nb::object(other_values[name]) : nb::object(nb::dict());
    }
  }
  return result;
}

// Whether the run's test takes each feature's test of whether its change is more than
// chance: the library's own does, a replacement where it declares `pvalues` or takes any
// keyword (else it is called as the scans declare it, and judges by the thresholds alone).
bool library_test(const DriftScanParts& parts, bool target) {
  // Compared by object identity. A subclass that inherits `test_metrics` still yields the held
  // object, while one that overrides it goes on to the signature check.
  if (parts.test.is(common::py::held_object(target ? kTargetDriftTestMetricsKey : kDriftTestMetricsKey))) return true;
  return takes_keyword(parts.test, "pvalues");
}

// Whether the run's computation is the library's own loop, called with nothing further, so
// that the loop may keep each feature's chance as it bins its samples.
bool chance_from_loop(const DriftScanParts& parts, const nb::dict& further, bool target) {
  // Both conditions matter because the loop that keeps p-values would run in place of the
  // computation: it has no parameter for further keywords, and it would bypass a patched
  // computation.
  return further.size() == 0 &&
         parts.computation.is(common::py::held_object(target ? kTargetDriftMeasuresKey : kDriftMeasuresKey));
}

// The declared options of a drift scan's execute, read by name from its call (the target
// scan has no `features`: None).
struct DriftOptions {
  nb::object cls, snapshot, thresholds, drift_measures, ignore_lower_threshold, ignore_upper_threshold, features,
      issue_storage_limit;

  explicit DriftOptions(const nb::kwargs& all)
      : cls(option(all, "cls")),
        snapshot(option(all, "snapshot")),
        thresholds(option(all, "thresholds")),
        drift_measures(option(all, "drift_measures")),
        ignore_lower_threshold(option(all, "ignore_lower_threshold")),
        ignore_upper_threshold(option(all, "ignore_upper_threshold")),
        features(option(all, "features")),
        issue_storage_limit(option(all, "issue_storage_limit")) {}

  // An absent keyword and an explicit None read the same here. The default issue limit is
  // therefore supplied by the declaration, not by this lookup.
  static nb::object option(const nb::kwargs& all, const char* name) {
    return all.contains(name) ? nb::object(all[name]) : nb::none();
  }
};

// `target` picks between two branches of the same shape: native attempt, p-values, measured
// values, test. Missing datasets and an empty measure selection throw before either branch starts.
nb::object drift_execute(bool target, const nb::kwargs& all) {
  // Owns the references that the `cls` and `snapshot` handles below borrow, so it has to outlive
  // them.
  const DriftOptions options(all);
  nb::handle cls = options.cls;
  nb::handle snapshot = options.snapshot;
  log_info(cls, "Starting scan execution.");
  nb::object base = snapshot_dataset(snapshot);
  nb::object comparison = snapshot_comparison_dataset(snapshot);
  if (base.is_none() || comparison.is_none()) {
    throw common::InvalidArgument("A drift scan requires a snapshot with a dataset and a matching comparison dataset.");
  }
  const ScanDataset base_reads(base);
  const ScanDataset comparison_reads(comparison);
  nb::object wanted = nb::borrow(options.drift_measures);
  nb::list measures = selected_measures(wanted);
  // Each feature is tested only with the library's measures that can compare its values (a
  // text is not tested by a measure of numbers: that warns); a measure of the caller's own that
  // the caller names is called on every feature.
  const bool defaults = wanted.is_none();
  // Every replaceable part is read once, here: the computation from the public module (a
  // patch of it is seen), the test from the class the scan runs as (a subclass's is used).
  const DriftScanParts parts{
      common::py::public_part(kDriftModule, target ? "calculate_target_drift_measures" : "calculate_drift_measures"),
      cls.attr("test_metrics")};
  nb::dict further = further_arguments(all);
  // The order is lower, then upper, as `split_pair` unpacks it later. None entries are passed on
  // so that each measure can choose its own side.
  nb::object flags = common::py::tuple_of(options.ignore_lower_threshold, options.ignore_upper_threshold);
  nb::object thresholds = nb::borrow(options.thresholds);
  nb::object tested;
  const NativeDriftOptions chosen{options.thresholds, options.ignore_lower_threshold, options.ignore_upper_threshold,
                                  options.issue_storage_limit};
  if (target) {
    // An empty optional means the native scan did not take the run, and the work continues below.
    // A result is returned at once, past `limited_result`, which is why the issue limit travels in
    // `chosen`.
    if (std::optional<nb::object> result =
            native_target_drift_scan(cls, base, comparison, measures, chosen, parts, further, !defaults)) {
      return *result;
    }
    log_info(cls, "Calculating drift metrics for dataset.");
    nb::object log = cls.attr("log");
    {
      nb::object name = base_reads.target_name();
      // Narrowed after the native attempt, which receives the full selection. For a target of
      // texts this can remove every measure, hence the second emptiness check.
      measures =
          measures::py::measures_for_values(measures, tested_as_numbers(base, comparison, name), name, log, !defaults);
      if (nb::len(measures) == 0) throw common::InvalidArgument("No appplicable drift measures available.");
    }
    nb::dict chance = common::py::new_dict();
    // Three states follow from here: invalid means the test does not take p-values, None means
    // they could not be told ahead of the measuring, and otherwise they are ready to pass on.
    nb::object pvalues = library_test(parts, true) ? target_drift_pvalues(base, comparison) : nb::object();
    nb::object computed;
    if (pvalues.is_valid() && pvalues.is_none() && chance_from_loop(parts, further, true)) {
      nb::dict kept = common::py::new_dict();
      // Measures and p-values come from one pass over the samples, so `kept` is complete when this
      // call returns.
      computed = target_drift_measures_with_chance(snapshot, measures, log, kept);
      pvalues = kept;
    } else {
      computed = parts.computation("snapshot"_a = snapshot, "drift_functions"_a = measures, "log"_a = log, **further);
    }
    // The level is checked first because the text of all computed values is built before the
    // logger sees it.
    if (info_on(cls)) log_info(cls, "Computed target drift metrics for the snapshot " + repr_of(computed));
    // The keyword is left out entirely for a test that does not take it; passing even None would
    // make such a replacement fail on an unexpected argument.
    if (pvalues.is_valid()) chance["pvalues"] = pvalues;
    tested = parts.test("target_name"_a = base_reads.target_name(), "drift_measures"_a = measures,
                        "calculated_measures"_a = computed, "threshold_lookup"_a = thresholds,
                        "ignore_thresholds"_a = flags, **chance);
  } else {
    // Done before the native attempt, so names not held by both datasets are refused whichever way
    // the scan runs.
    nb::list features = feature_list(snapshot, base_reads, comparison_reads, options.features);
    if (std::optional<nb::object> result =
            native_drift_scan(cls, base, comparison, features, measures, chosen, parts, further, !defaults)) {
      return *result;
    }
    log_info(cls, "Calculating drift metrics for dataset.");
    nb::object log = cls.attr("log");
    nb::object pvalues = library_test(parts, false) ? drift_pvalues(base, comparison, features) : nb::object();
    // Where the tables cannot tell each feature's chance, the loop keeps it as it bins.
    nb::object computation = parts.computation;
    nb::dict kept = common::py::new_dict();
    if (pvalues.is_valid() && pvalues.is_none() && chance_from_loop(parts, further, false)) {
      // Stands in for the computation under the same four keyword names that
      // `feature_drift_values` uses. That function may call it twice, for numeric and for other
      // features, and both calls add to the one `kept` dict.
      computation = nb::cpp_function(
          [kept](nb::handle snapshot, nb::handle features, nb::handle drift_functions, nb::handle log) {
            // A captured object is const inside the lambda, while the callee needs a mutable
            // reference. The copy refers to the same Python dict, so what is written to it is
            // visible outside.
            nb::dict into = kept;
            return drift_measures_with_chance(snapshot, features, drift_functions, log, into);
          },
          "snapshot"_a, "features"_a, "drift_functions"_a, "log"_a);
      // Assigned while the dict is still empty. It fills during the measuring below, so the test
      // must not run before that call has finished.
      pvalues = kept;
    }
    nb::object computed =
        feature_drift_values(computation, snapshot, base, comparison, features, measures, log, further, !defaults);
    if (info_on(cls)) log_info(cls, "Computed drift metrics for the dataset " + repr_of(computed));
    nb::dict chance = common::py::new_dict();
    if (pvalues.is_valid()) chance["pvalues"] = pvalues;
    tested = parts.test("drift_measures"_a = measures, "calculated_measures"_a = computed,
                        "threshold_lookup"_a = thresholds, "ignore_thresholds"_a = flags, **chance);
  }
  log_info(cls, "Completed scan execution.");
  // The limit is applied last because `test_metrics` has no parameter for it.
  return limited_result(tested, options.issue_storage_limit);
}

// The `execute` of a drift scan; `features` holds the declarations only the feature scan
// has (its `features`, after the sides).
template <typename... Features>
BoundExecute drift_execute_declaration(bool target, const Features&... features) {
  // For the target scan the `features` pack is empty, so its signature has no such argument. For
  // the feature scan it lands between the upper flag and the issue limit, which fixes the
  // positional order callers see.
  const nb::object none = nb::none();
  return bound_execute_declaration(
      "kwargs", [target](nb::kwargs all) { return drift_execute(target, all); }, "snapshot"_a,
      "thresholds"_a.none() = none, "drift_measures"_a.none() = none, "ignore_lower_threshold"_a.none() = none,
      "ignore_upper_threshold"_a.none() = none, features...,
      "issue_storage_limit"_a.none() = issues::py::kDefaultIssueLimit);
}

}  // namespace

// The parameters a drift scan advertises: every measure of `registry` with its default
// interval, and the flags None (each measure on its own side).
nb::dict drift_parameters(const nb::list& registry, const std::string& family, const char* measures_key) {
  nb::dict thresholds = common::py::new_dict();
  nb::list names = common::py::new_list();
  for (nb::handle measure : registry) {
    nb::object name = callable_name(measure);
    // With no lookup and no flags, `drift_sides` answers the plain default pair. The resulting
    // dict is keyed by measure name, the same shape it reads from a caller's thresholds.
    thresholds[name] = drift_sides(nb::none(), nb::handle(), name, family).interval;
    names.append(name);
  }
  nb::dict parameters = common::py::new_dict();
  parameters["thresholds"] = thresholds;
  parameters["ignore_lower_threshold"] = nb::none();
  parameters["ignore_upper_threshold"] = nb::none();
  parameters[measures_key] = names;
  return parameters;
}

nb::dict create_issue_aggregate_dict(nb::handle drift_measures, nb::handle threshold_lookup,
                                     nb::handle ignore_thresholds, const std::string& prefix) {
  // The parts are not used here; unpacking once up front lets a malformed pair be refused even
  // when there are no measures to loop over.
  split_pair(ignore_thresholds);
  nb::dict result = common::py::new_dict();
  for (nb::handle measure : drift_measures) {
    nb::object name = callable_name(measure);
    const DriftSides sides = drift_sides(threshold_lookup, ignore_thresholds, name, prefix);
    for (const bool above : {false, true}) {
      // An ignored side gets no entry at all. With the lower side ignored, a measure "psi" yields
      // just its "above" key, and with both ignored it yields nothing.
      if (above ? sides.ignore.upper : sides.ignore.lower) continue;
      const char* side = above ? "above" : "below";
      // The aggregate's own name leaves out the measure, for example
      // "feature_drift_above_threshold"; the dict key is what tells the measures apart.
      result[key_of(prefix, name, side).c_str()] = issues::py::new_issue_aggregate(
          nb::str((prefix + "_" + side + "_threshold").c_str()), nb::none(), nb::borrow(measure), sides.interval);
    }
  }
  return result;
}

// A side that is tested comes back as the caller's own object, unconverted; an ignored side
// becomes a new float computed from the value. The third element is the interval before any
// widening, so (0.0, 0.2) with neither side ignored gives 0.0, 0.2 and that same pair.
nb::tuple calculate_threshold_from_value(nb::handle ameasure_value, nb::handle ameasure_name,
                                         nb::handle threshold_lookup, nb::handle ignore_thresholds,
                                         const std::string& family) {
  const DriftSides sides = drift_sides(threshold_lookup, ignore_thresholds, ameasure_name, family);
  nb::object interval = sides.interval;
  auto [lower, upper] = split_pair(interval);
  const IgnoreFlags flags = sides.ignore;
  nb::object min_threshold = lower;
  nb::object max_threshold = upper;
  if (flags.lower || flags.upper) {
    // The value is needed as a number just for widening, so None is refused here and passes when
    // both sides are tested.
    if (ameasure_value.is_none()) {
      throw common::TypeMismatch("A drift value of None cannot be compared with a threshold.");
    }
    const Interval bounds = widened_bounds(real_of(ameasure_value), {real_of(lower), real_of(upper)}, flags);
    if (flags.lower) min_threshold = nb::float_(bounds.lower);
    if (flags.upper) max_threshold = nb::float_(bounds.upper);
  }
  return common::py::tuple_of(min_threshold, max_threshold, interval);
}

void add_drift_scan_members(bool target, nb::handle cls) {
  const char* scan_name = target ? "scan_target_drift_metrics" : "scan_drift_metrics";
  const char* description = target
                                ? "Scan for target drift issues. This scans for issues in drift of a target feature "
                                  "between the base dataset and a comparison dataset."
                                : "Scan for drift issues. This scans for issues in drift of features between the base "
                                  "dataset and the comparison dataset and in the snapshot.";
  // None flags: each measure is tested on its own default side.
  add_scan_members(
      cls, scan_row(scan_name), description,
      target ? drift_execute_declaration(true) : drift_execute_declaration(false, "features"_a.none() = nb::none()));
  common::py::def_class_operation(
      cls, "get_scan_parameters",
      [](nb::handle) {
        // The target scan advertises the "feature_drift" family too, so both classes show the same
        // default intervals even though their tests use different prefixes.
        return drift_parameters(measures::py::drift_measures_registry(), "feature_drift", "drift_measures");
      },
      "cls"_a);
  if (target) {
    // A direct call defaults to (false, false), which sets both flags explicitly, whereas
    // `execute` passes None flags by default and leaves each side to the measure.
    common::py::def_static_operation(
        cls, "test_metrics",
        [](nb::handle target_name, nb::handle drift_measures, nb::handle calculated_measures,
           nb::handle threshold_lookup, nb::handle ignore_thresholds, nb::handle pvalues) {
          return drift_test("target_drift", target_name, drift_measures, calculated_measures, threshold_lookup,
                            ignore_thresholds, pvalues);
        },
        "target_name"_a, "drift_measures"_a, "calculated_measures"_a, "threshold_lookup"_a.none() = nb::none(),
        "ignore_thresholds"_a = common::py::tuple_of(false, false), "pvalues"_a.none() = nb::none());
    // Must follow the definition above, since it stores the very object that `library_test` later
    // compares with the running class's attribute.
    common::py::hold_object(kTargetDriftTestMetricsKey, cls.attr("test_metrics"));
  } else {
    common::py::def_static_operation(
        cls, "test_metrics",
        [](nb::handle drift_measures, nb::handle calculated_measures, nb::handle threshold_lookup,
           nb::handle ignore_thresholds, nb::handle pvalues) {
          // The target name is None because these values are nested by feature and then by
          // measure; the target scan's are keyed by measure alone and need the name supplied.
          return drift_test("feature_drift", nb::none(), drift_measures, calculated_measures, threshold_lookup,
                            ignore_thresholds, pvalues);
        },
        "drift_measures"_a, "calculated_measures"_a, "threshold_lookup"_a.none() = nb::none(),
        "ignore_thresholds"_a = common::py::tuple_of(false, false), "pvalues"_a.none() = nb::none());
    // Held under a different key from the target scan's, so that each scan recognises its own test
    // and not the other's.
    common::py::hold_object(kDriftTestMetricsKey, cls.attr("test_metrics"));
  }
}

}  // namespace pellar::core::snapshots::py
