/*
 * Turns the results stored on interpreters into recommendation texts, one analysis per kind of
 * finding. Most analyses accept a mapping of results, a single interpreter or a list of them, and
 * reduce these to one mapping before reading records. `analyze_overall_recommendations` chains the
 * others into one flat list. The interpreters must already carry their `results`; depending on the
 * analysis, one without them is skipped or raises an AttributeError.
 */
#include <optional>
#include <string>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "engine/anomaly_detection/data_firewall/py/data_firewall.hpp"
#include "engine/anomaly_detection/interpreters/py/base_interpreter.hpp"
#include "engine/anomaly_detection/interpreters/py/result_interpreters.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::engine::anomaly_detection::data_firewall::py {

using common::py::text_of;
namespace {

namespace interp = interpreters::py;
using interp::get_or;
using interp::is_mapping;
using interp::number_of;

/// The objects of an argument given as a list, or as one object (a list of one).
nb::list as_objects(nb::handle argument) {
  // A list is passed on as the same object, not copied. Any other container, such as a tuple, is
  // wrapped as one object.
  if (nb::isinstance<nb::list>(argument)) return nb::borrow<nb::list>(argument);
  nb::list one;
  one.append(argument);
  return one;
}

[[noreturn]] void raise_missing_results(nb::handle interpreter) {
  const std::string type =
      nb::cast<std::string>(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(interpreter.ptr()))).attr("__name__"));
  PyErr_SetString(PyExc_AttributeError,
                  ("The provided interpreter '" + type + "' does not have a 'results' attribute.").c_str());
  throw nb::python_error();
}

/// The results of the objects merged feature by feature (a later record replaces an
/// earlier one in its first position); a mapping argument is taken as it is.
nb::object merged_results(nb::handle argument) {
  // This lets a caller pass results directly, as `run_all_from_config` does for results analyses.
  if (is_mapping(argument)) return nb::borrow(argument);
  nb::dict merged;
  for (nb::handle interpreter : as_objects(argument)) {
    auto results = interp::results_of(interpreter);
    if (!results) raise_missing_results(interpreter);
    for (nb::handle item : results->attr("items")()) merged[item[0]] = item[1];
  }
  return merged;
}

// Only these kinds feed the outlier consolidation; it skips all others without an error.
bool is_outlier_interpreter(nb::handle object) {
  return nb::isinstance<interp::UnivariateThresholdInterpreter>(object) ||
         nb::isinstance<interp::DateRangeInterpreter>(object) ||
         nb::isinstance<interp::MultivariateFeatureAnomalyInterpreter>(object);
}

/// The `results` of the first object of class `T` in the list, or an empty mapping.
template <typename T>
nb::object first_results_of(nb::handle interpreters) {
  // Subclasses of `T` match too. The empty mapping lets the calling analysis run and produce no
  // texts.
  for (nb::handle object : interpreters) {
    if (nb::isinstance<T>(object)) return object.attr("results");
  }
  return nb::dict();
}

}  // namespace

// Merges outlier records by feature and keeps only numerical features. If two interpreters report
// "age" with counts 3 and 2, the answer holds the first record with a count of 5.
nb::dict consolidate_numerical_interpretations(nb::handle self, nb::handle interpreters) {
  nb::dict summary;
  for (nb::handle object : as_objects(interpreters)) {
    if (!is_outlier_interpreter(object)) continue;
    auto results = interp::results_of(object);
    if (!results) continue;
    for (nb::handle item : results->attr("items")()) {
      nb::handle feature = item[0];
      nb::handle record = item[1];
      if (!summary.contains(feature)) {
        // The copy keeps the count added below from changing the interpreter's own record.
        summary[feature] = record.attr("copy")();
        continue;
      }
      // The first record of a feature stays; only its count accumulates.
      nb::object stored = summary[feature];
      stored["outlier_count"] = nb::object(stored["outlier_count"]) + get_or(record, "outlier_count", nb::int_(0));
    }
  }
  nb::object numerical = nb::inst_ptr<DataFirewall>(self)->numerical_features;
  nb::dict kept;
  for (nb::handle item : summary.items()) {
    // The merge also takes in date range interpreters, so features outside the firewall's
    // numerical list are dropped here.
    if (common::py::sequence_contains(numerical, item[0])) kept[item[0]] = item[1];
  }
  return kept;
}

nb::dict analyze_numerical_outlier_recommendations(nb::handle self, nb::handle outlier_interpreters) {
  // A mapping is used as given, without the merge and without the filter on numerical features.
  nb::object outliers = is_mapping(outlier_interpreters)
                            ? nb::borrow(outlier_interpreters)
                            : nb::object(consolidate_numerical_interpretations(self, as_objects(outlier_interpreters)));
  nb::handle builtins = common::py::cached_module("builtins");
  nb::dict texts;
  for (nb::handle item : outliers.attr("items")()) {
    nb::handle feature = item[0];
    nb::object values = get_or(item[1], "outlier_values", nb::list());
    std::optional<interpreters::Extremes> extremes;
    // Python's own min and max compare the values, so the texts show them in their original type:
    // 7, 120 and 3 give "3" and "120". The length check is needed because min and max raise on an
    // empty list.
    if (nb::len(values) > 0) extremes = {text_of(builtins.attr("min")(values)), text_of(builtins.attr("max")(values))};
    texts[feature] = interpreters::outlier_threshold_text(text_of(feature), extremes);
  }
  return texts;
}

// Correlations are a list of pairs under one key, not records by feature, so several interpreters
// are not merged here.
nb::list analyze_correlation_results(nb::handle, nb::handle correlation_interpreters) {
  nb::object results = nb::dict();
  if (is_mapping(correlation_interpreters)) {
    results = nb::borrow(correlation_interpreters);
  } else {
    for (nb::handle interpreter : as_objects(correlation_interpreters)) {
      auto own = interp::results_of(interpreter);
      if (!own) raise_missing_results(interpreter);
      results = *own;  // the last object decides
    }
  }
  nb::list texts;
  nb::object pairs = get_or(results, "correlations", nb::list());
  for (nb::handle pair : pairs) {
    // The columns and the value are read before the warning is tested, so a pair must have both
    // even when it yields no text.
    const auto [first_column, second_column] = interp::unpack_pair(nb::object(pair["columns"]));
    nb::object value = pair["correlation_value"];
    nb::object warning = get_or(pair, "warning", nb::bool_(false));
    // A pair without a warning flag counts as not flagged.
    if (!common::py::truth(warning)) continue;
    texts.append(interpreters::correlation_warning(text_of(first_column), text_of(second_column), number_of(value),
                                                   interpreters::CorrelationAdvice::kRedundancy));
  }
  return texts;
}

nb::dict analyze_type_recommendations(nb::handle, nb::handle type_dominance_interpreters) {
  nb::object types = merged_results(type_dominance_interpreters);
  nb::dict texts;
  for (nb::handle item : types.attr("items")()) {
    nb::handle feature = item[0];
    nb::handle record = item[1];
    nb::object mixed = get_or(record, "is_mixed_type", nb::bool_(false));
    nb::object dominant = get_or(record, "dominant_type", nb::none());
    nb::object unique = get_or(record, "unique_types", nb::list());
    nb::object percentage = get_or(record, "dominant_type_percentage", nb::int_(0));
    const bool is_mixed = common::py::truth(mixed);
    // The percentage is converted only for mixed columns, so a record of a single type may hold
    // any value there.
    const double share = is_mixed ? number_of(percentage) : 0.0;
    const interpreters::TypeAdvice advice = interpreters::type_advice(is_mixed, share);
    // The categorical advice lists the types found and leaves the dominant type empty; the other
    // advice does the reverse.
    const bool categorical = advice == interpreters::TypeAdvice::kCategorical;
    texts[feature] =
        interpreters::type_recommendation(advice, text_of(feature), categorical ? "" : text_of(dominant), share,
                                          categorical ? nb::cast<std::string>(nb::repr(nb::list(unique))) : "");
  }
  return texts;
}

nb::list analyze_date_results(nb::handle, nb::handle date_range_interpreters) {
  nb::object dates = merged_results(date_range_interpreters);
  nb::list texts;
  for (nb::handle item : dates.attr("items")()) {
    nb::handle record = item[1];
    nb::object count = get_or(record, "outlier_count", nb::int_(0));
    // Records with no outliers are passed over before their bounds are read, so only those with a
    // positive count need "lower_bound" and "upper_bound".
    if (!(count > nb::int_(0))) continue;
    nb::object lower = record["lower_bound"];
    nb::object upper = record["upper_bound"];
    texts.append(interpreters::date_outliers_warning(text_of(count), text_of(item[0]), interp::calendar_date(lower),
                                                     interp::calendar_date(upper)));
  }
  return texts;
}

nb::list analyze_numeric_range_recommendations(nb::handle, nb::handle numeric_range_interpreters) {
  nb::list texts;
  for (nb::handle interpreter : as_objects(numeric_range_interpreters)) {
    // An interpreter that has interpreted nothing has no results to read.
    auto results = interp::results_of(interpreter);
    if (!results) raise_missing_results(interpreter);
    // Calls `interpret` again on the stored results instead of reusing earlier interpretations.
    // Only the second item of each interpretation is kept, and the summary is discarded.
    const auto [interpretations, summary] = interp::unpack_pair(interpreter.attr("interpret")(*results));
    for (nb::handle interpretation : interpretations) texts.append(interpretation[1]);
  }
  return texts;
}

// The order of the texts is fixed: outliers, correlations, types, dates, numeric ranges. A kind
// with no matching interpreter adds nothing.
nb::list analyze_overall_recommendations(nb::handle self, nb::handle interpreters) {
  nb::list objects = as_objects(interpreters);
  nb::list texts;
  // The whole list is passed because the consolidation picks the outlier interpreters itself and
  // adds up their counts. The later sections use just the first interpreter of their class.
  for (nb::handle text : analyze_numerical_outlier_recommendations(self, objects).values()) texts.append(text);
  for (nb::handle text : analyze_correlation_results(self, first_results_of<interp::CorrelationInterpreter>(objects))) {
    texts.append(text);
  }
  for (nb::handle text :
       analyze_type_recommendations(self, first_results_of<interp::TypeDominanceInterpreter>(objects)).values()) {
    texts.append(text);
  }
  for (nb::handle text : analyze_date_results(self, first_results_of<interp::DateRangeInterpreter>(objects))) {
    texts.append(text);
  }
  // The interpreter itself is passed here, not its results, because the range analysis has to call
  // its `interpret` method. The loop stops after the first match.
  for (nb::handle object : objects) {
    if (!nb::isinstance<interp::NumericRangeInterpreter>(object)) continue;
    for (nb::handle text : analyze_numeric_range_recommendations(self, object)) texts.append(text);
    break;
  }
  return texts;
}

}  // namespace pellar::engine::anomaly_detection::data_firewall::py
