#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/py/nb.hpp"
#include "engine/anomaly_detection/interpreters/finding_texts.hpp"
#include "engine/anomaly_detection/interpreters/py/base_interpreter.hpp"

namespace pellar::engine::anomaly_detection::interpreters::py {

// The interpreters of anomaly-test results. Each `interpret` first keeps its `results`
// argument, then turns the records into findings (decision, text) and a summary; three of
// them also write expectation records in the vocabulary of the expectation-suite
// validator. Texts insert values in their plain text form.

/// What the three expectation-writing interpreters share: the frame's row count, a version
/// copied into every record and the records of the last run. Their constructors do not
/// run the base constructor: `results` and `data` stay absent until assigned.
struct ExpectationInterpreter : BaseInterpreter {
  ExpectationInterpreter(nb::handle data_, nb::object version_);
  std::int64_t total_data_points = 0;
  nb::object version;
  nb::object expectations;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

struct UnivariateThresholdInterpreter : ExpectationInterpreter {
  using ExpectationInterpreter::ExpectationInterpreter;
};
struct TypeDominanceInterpreter : ExpectationInterpreter {
  using ExpectationInterpreter::ExpectationInterpreter;
};
struct MissingValuesInterpreter : ExpectationInterpreter {
  using ExpectationInterpreter::ExpectationInterpreter;
};

/// Interpreters built without a frame (the base constructor with none).
struct NumericRangeInterpreter : BaseInterpreter {
  NumericRangeInterpreter() : BaseInterpreter(nb::none()) {}
};
struct DateRangeInterpreter : BaseInterpreter {
  DateRangeInterpreter() : BaseInterpreter(nb::none()) {}
};

/// A plain class: warnings for highly correlated pairs.
struct CorrelationInterpreter {
  nb::object results = nb::dict();
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// Per-feature outliers of the feature detectors, with their extreme values.
struct MultivariateFeatureAnomalyInterpreter : BaseInterpreter {
  explicit MultivariateFeatureAnomalyInterpreter(nb::object data_);
  std::int64_t total_data_points = 0;
};

/// The abstract interpreter of the package root: an `interpret` every subclass supplies.
struct AbstractInterpreter {};

nb::object interpret_univariate_threshold(nb::handle self, nb::handle results, double min_outlier_percentage,
                                          nb::handle mostly_threshold, bool return_expectations_only);
nb::object generate_range_expectation(nb::handle self, nb::handle column, nb::handle result, nb::handle mostly);
nb::object interpret_type_dominance(nb::handle self, nb::handle results, nb::handle mostly_threshold,
                                    bool return_expectations_only);
nb::dict generate_type_expectation(nb::handle self, nb::handle column, nb::handle dominant_type);
nb::object interpret_missing_values(nb::handle self, nb::handle results, bool return_expectations_only);
nb::dict generate_not_null_expectation(nb::handle self, nb::handle column);
nb::tuple interpret_numeric_range(nb::handle self, nb::handle results);
nb::tuple interpret_date_range(nb::handle self, nb::handle results);
nb::tuple interpret_correlation(nb::handle self, nb::handle results, nb::handle target_variable,
                                nb::handle input_features);
nb::tuple interpret_feature_anomalies(nb::handle self, nb::handle results);

// Shared helpers.
/// `mapping.get(key, fallback)`.
nb::object get_or(nb::handle mapping, const char* key, nb::handle fallback);
/// True for an instance of `collections.abc.Mapping`.
bool is_mapping(nb::handle value);
/// A finding: (decision, text).
nb::tuple finding(bool decision, const std::string& text);
nb::tuple as_tuple(const Finding& found);
/// `value` read as a float, as `float(value)` reads it (TypeError for a value that is no
/// number).
double number_of(nb::handle value);
/// The two items of `value` (any iterable), unpacked as `first, second = value` unpacks:
/// ValueError for any other count.
std::pair<nb::object, nb::object> unpack_pair(nb::handle value);
/// The calendar date of a timestamp, "YYYY-MM-DD".
std::string calendar_date(nb::handle timestamp);

}  // namespace pellar::engine::anomaly_detection::interpreters::py
