/*
 * Turns test results into expectation records, findings and a per-column summary, for threshold,
 * type and missing-value tests. Each interpret function begins with `start_run`, which stores the
 * results and a new expectations list in the interpreter, then walks the results column by column,
 * and ends in `answer`, which picks what the caller gets back. The generate functions build one
 * record each and read only the version from the interpreter. The conversion helpers in the
 * middle, such as `get_or` and `unpack_pair`, also serve the range interpreters.
 */
#include <utility>

#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "engine/anomaly_detection/interpreters/finding_texts.hpp"
#include "engine/anomaly_detection/interpreters/py/result_interpreters.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::engine::anomaly_detection::interpreters::py {
namespace {

// nanobind's inst_ptr makes no type check, so `self` must be an ExpectationInterpreter instance.
ExpectationInterpreter& expectation_state(nb::handle self) { return *nb::inst_ptr<ExpectationInterpreter>(self); }

/// Starts a run: the results are kept first, then the expectations start afresh.
ExpectationInterpreter& start_run(nb::handle self, nb::handle results) {
  ExpectationInterpreter& state = expectation_state(self);
  state.results = nb::borrow(results);
  // A new list rather than a cleared one: `answer` may have handed the previous list to a caller,
  // and that one must keep its records.
  state.expectations = nb::list();
  return state;
}

/// Where an expectation record writes its description: after its parameters (the common
/// order), or after the two counts (the not-null record's order).
enum class DescriptionAt { kAfterParameters, kAfterCounts };

/// The ten keys of an expectation record.
nb::dict expectation_record(const char* name, nb::dict parameters, const std::string& description,
                            nb::list feature_type, nb::handle version,
                            DescriptionAt at = DescriptionAt::kAfterParameters) {
  // A Python dict keeps insertion order, so the order of these assignments is the key order a
  // reader or serializer sees. That is why the description has two possible places, of which
  // exactly one applies.
  nb::dict record;
  record["name"] = name;
  record["type"] = "pellar_v1";
  record["parameters"] = parameters;
  if (at == DescriptionAt::kAfterParameters) record["description"] = description;
  record["number_of_datasets_required"] = 1;
  record["number_of_models_required"] = 0;
  if (at == DescriptionAt::kAfterCounts) record["description"] = description;
  record["feature_type"] = feature_type;
  record["category"] = common::py::held_object("anomaly_detection.great_expectations");
  record["version"] = version;
  record["active"] = true;
  return record;
}

nb::list feature_kinds(bool categorical) {
  nb::list kinds;
  if (categorical) kinds.append("categorical");
  kinds.append("numerical");
  return kinds;
}

nb::object answer(ExpectationInterpreter& state, nb::list findings, nb::dict summary, bool expectations_only) {
  // The caller receives the interpreter's own list, not a copy, so changes made to it show in the
  // interpreter until the next run. In the other case the records remain readable there.
  if (expectations_only) return state.expectations;
  return nb::make_tuple(findings, summary);
}

}  // namespace

// Only the row count is taken from the frame. The base is default-constructed, so `data` stays
// absent, and `results` does too until the first run.
ExpectationInterpreter::ExpectationInterpreter(nb::handle data_, nb::object version_)
    : total_data_points(nb::cast<std::int64_t>(nb::borrow<nb::tuple>(data_.attr("shape"))[0])),
      version(std::move(version_)),
      expectations(nb::list()) {}

int ExpectationInterpreter::traverse(visitproc visit, void* arg) const {
  // A nonzero value from the visitor must end the traversal at once and be passed on. The objects
  // visited here and in the base are the same ones that `clear` drops.
  if (int visited = BaseInterpreter::traverse(visit, arg); visited != 0) return visited;
  return common::py::visit_all(visit, arg, version, expectations);
}
// Releases the references so that the collector can break a cycle running through the interpreter,
// for example through a results mapping that refers back to it.
void ExpectationInterpreter::clear() {
  BaseInterpreter::clear();
  version = nb::object();
  expectations = nb::object();
}

using common::py::text_of;

// The fallback stands in for a missing key only: a key stored with None yields None, which callers
// have to test for themselves.
nb::object get_or(nb::handle mapping, const char* key, nb::handle fallback) {
  return mapping.attr("get")(key, fallback);
}

// Tests against the abstract class, so mappings other than dict pass as well.
bool is_mapping(nb::handle value) {
  return nb::isinstance(value, common::py::cached_module("collections.abc").attr("Mapping"));
}

nb::tuple finding(bool decision, const std::string& text) { return nb::make_tuple(decision, text); }

nb::tuple as_tuple(const Finding& found) { return finding(found.decision, found.text); }

double number_of(nb::handle value) {
  const double number = PyFloat_AsDouble(value.ptr());
  // PyFloat_AsDouble returns -1.0 both for a real -1.0 and for a failure; only the pending error
  // tells them apart.
  if (number == -1.0 && PyErr_Occurred() != nullptr) throw nb::python_error();
  return number;
}

// Behaves like Python's assignment to two targets: any iterable will do, and a wrong length raises
// ValueError. The value is read to its end first, so the length is known; one item gives "expected
// 2, got 1".
std::pair<nb::object, nb::object> unpack_pair(nb::handle value) {
  PyObject* items = PySequence_Tuple(value.ptr());
  if (items == nullptr) throw nb::python_error();
  nb::tuple tuple = nb::steal<nb::tuple>(items);
  if (tuple.size() != 2) {
    const std::string count = std::to_string(tuple.size());
    throw nb::value_error((tuple.size() < 2 ? "not enough values to unpack (expected 2, got " + count + ")"
                                            : "too many values to unpack (expected 2)")
                              .c_str());
  }
  return {tuple[0], tuple[1]};
}

// Goes through `date()`, which drops the time of day from the text.
std::string calendar_date(nb::handle timestamp) { return text_of(timestamp.attr("date")()); }

nb::object generate_range_expectation(nb::handle self, nb::handle column, nb::handle result, nb::handle mostly) {
  nb::object test = get_or(result, "test", nb::str("Univariate Test"));
  nb::object lower = get_or(result, "lower_bound", nb::none());
  nb::object upper = get_or(result, "upper_bound", nb::none());
  // Without either bound there is nothing to expect, and None tells the caller to add no record.
  // With one bound the record is built and the other side stays None, an open end.
  if (lower.is_none() && upper.is_none()) return nb::none();
  nb::dict parameters;
  parameters["column"] = column;
  parameters["min_value"] = lower;
  parameters["max_value"] = upper;
  parameters["mostly"] = mostly;
  // Both limits are inclusive: a value equal to a bound meets the expectation.
  parameters["strict_min"] = false;
  parameters["strict_max"] = false;
  return expectation_record("expect_column_values_to_be_between", parameters,
                            range_description(text_of(column), text_of(lower), text_of(upper), text_of(test)),
                            feature_kinds(false), expectation_state(self).version);
}

// A result takes one of two paths by its `test_type`, which defaults to anomaly. Anomaly results
// need an `outlier_count`; those without one, and other test types, leave neither a finding nor a
// summary entry. The summary is filled by anomaly results alone.
nb::object interpret_univariate_threshold(nb::handle self, nb::handle results, double min_outlier_percentage,
                                          nb::handle mostly_threshold, bool return_expectations_only) {
  ExpectationInterpreter& state = start_run(self, results);
  nb::list findings;
  nb::dict summary;
  auto expect = [&](nb::handle column, nb::handle result, double mostly) {
    // The record may be None when the result has no bounds; the finding is still written in that
    // case.
    nb::object record = generate_range_expectation(self, column, result, nb::float_(mostly));
    if (!record.is_none()) nb::borrow<nb::list>(state.expectations).append(record);
  };
  for (nb::handle item : results.attr("items")()) {
    nb::handle column = item[0];
    nb::object result = item[1];
    if (!is_mapping(result)) continue;
    const std::string column_text = text_of(column);
    const std::string test = text_of(get_or(result, "test", nb::str("Univariate Test")));
    nb::object test_type = get_or(result, "test_type", nb::str("anomaly"));
    if (test_type.equal(nb::str("anomaly")) && nb::cast<bool>(result.attr("__contains__")("outlier_count"))) {
      nb::object count = result["outlier_count"];
      // Without rows the share is 0 and the count is not converted to a number at all.
      const double percentage =
          state.total_data_points == 0 ? 0.0 : outlier_percentage(number_of(count), state.total_data_points);
      // With 1000 rows, a count of 25 and a minimum of 1.0, the share is 2.5 and the record gets a
      // `mostly` of 0.975. Equality is enough, so a minimum of 0 also admits columns without
      // outliers, with a `mostly` of 1.0.
      if (percentage >= min_outlier_percentage) expect(column, result, outlier_mostly(percentage));
      findings.append(
          as_tuple(outlier_finding(count.equal(nb::int_(0)), text_of(count), column_text, test, percentage)));
      nb::dict entry;
      entry["outlier_count"] = count;
      entry["outlier_percentage"] = percentage;
      entry["outlier_indices"] = get_or(result, "outlier_indices", nb::list());
      entry["outlier_values"] = get_or(result, "outlier_values", nb::list());
      summary[column] = entry;
    } else if (test_type.equal(nb::str("regularity"))) {
      // The share is read only once the pattern flag holds, and it must exceed the threshold: 0.8
      // against 0.8 is not a detected pattern.
      const bool detected = common::py::truth(get_or(result, "pattern_detected", nb::bool_(false))) &&
                            number_of(get_or(result, "occurence", nb::float_(0.0))) > number_of(mostly_threshold);
      // A detected pattern is expected of the whole column, hence 1.0 instead of a share.
      if (detected) expect(column, result, 1.0);
      findings.append(as_tuple(pattern_finding(detected, column_text, test)));
    }
  }
  return answer(state, findings, summary, return_expectations_only);
}

nb::dict generate_type_expectation(nb::handle self, nb::handle column, nb::handle dominant_type) {
  nb::dict parameters;
  parameters["column"] = column;
  parameters["type_list"] = dominant_type;
  return expectation_record("expect_column_values_to_be_in_type_list", parameters,
                            type_description(text_of(column), text_of(dominant_type)), feature_kinds(true),
                            expectation_state(self).version);
}

// Every column gets a finding and a summary entry, but only a dominant type adds an expectation.
// Results are not tested with `is_mapping` here, so each must offer `get`.
nb::object interpret_type_dominance(nb::handle self, nb::handle results, nb::handle mostly_threshold,
                                    bool return_expectations_only) {
  ExpectationInterpreter& state = start_run(self, results);
  nb::list findings;
  nb::dict summary;
  for (nb::handle item : results.attr("items")()) {
    nb::handle column = item[0];
    nb::handle result = item[1];
    nb::object type = get_or(result, "dominant_type", nb::none());
    nb::object percentage = get_or(result, "dominant_type_percentage", nb::int_(0));
    const double share = number_of(percentage);
    // The type must be present as well: with a threshold of 0, a result lacking both keys has a
    // share of 0, which reaches it, and would otherwise give a record for None.
    const bool dominant = type_dominates(share, number_of(mostly_threshold)) && common::py::truth(type);
    if (dominant) nb::borrow<nb::list>(state.expectations).append(generate_type_expectation(self, column, type));
    findings.append(as_tuple(dominance_finding(dominant, text_of(column), dominant ? text_of(type) : "", share)));
    nb::dict entry;
    entry["dominant_type"] = type;
    // Keeps the object as it came, while the finding uses its converted double.
    entry["dominant_type_percentage"] = percentage;
    summary[column] = entry;
  }
  return answer(state, findings, summary, return_expectations_only);
}

nb::dict generate_not_null_expectation(nb::handle self, nb::handle column) {
  nb::dict parameters;
  parameters["column"] = column;
  return expectation_record("expect_column_values_to_not_be_null", parameters,
                            "Expect the column values to not be null.", feature_kinds(true),
                            expectation_state(self).version, DescriptionAt::kAfterCounts);
}

nb::object interpret_missing_values(nb::handle self, nb::handle results, bool return_expectations_only) {
  ExpectationInterpreter& state = start_run(self, results);
  nb::list findings;
  nb::dict summary;
  for (nb::handle item : results.attr("items")()) {
    nb::handle column = item[0];
    nb::handle result = item[1];
    // A missing flag counts as false, so a column is expected to be complete only when its result
    // says so.
    nb::object flag = get_or(result, "no_missing_values", nb::bool_(false));
    nb::object count = get_or(result, "missing_count", nb::int_(0));
    const bool none_missing = common::py::truth(flag);
    if (none_missing) nb::borrow<nb::list>(state.expectations).append(generate_not_null_expectation(self, column));
    findings.append(as_tuple(missing_finding(none_missing, text_of(column), none_missing ? "" : text_of(count))));
    nb::dict entry;
    entry["missing_count"] = count;
    entry["no_missing_values"] = flag;
    summary[column] = entry;
  }
  return answer(state, findings, summary, return_expectations_only);
}

}  // namespace pellar::engine::anomaly_detection::interpreters::py
