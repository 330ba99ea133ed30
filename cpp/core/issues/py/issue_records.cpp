/*
 * Builds the Python classes Issue, Segment and DataIssue from field tables and supplies the checks
 * and derived values behind them. Each bind function passes its table to bind_record and then
 * holds the class under a key, where code such as DataIssueBuilder::build finds it, so binding
 * must come before that use. Issue gets its validation as __post_init__, while Segment works out
 * its size and share from its mask or its stored counts whenever they are read.
 */
#include "core/issues/py/issue_records.hpp"
#include "common/py/checked_objects.hpp"

#include <cmath>
#include <vector>

#include "common/errors.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/config/py/record_class.hpp"
#include "core/issues/py/data_issues.hpp"
#include "core/issues/py/issues.hpp"

namespace pellar::core::issues::py {
namespace {

using config::py::RecordField;

nb::object builtin(const char* name) { return common::py::cached_module("builtins").attr(name); }
nb::object typing(const char* name) { return common::py::cached_module("typing").attr(name); }
nb::object optional_of(nb::handle type) { return typing("Optional")[type]; }

// A failed comparison returns -1, which would read as true if converted to bool directly; it is
// raised instead.
bool rich_compare(nb::handle a, nb::handle b, int op) {
  const int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
  if (result < 0) throw nb::python_error();
  return result == 1;
}

// Python equality, so 0, 0.0 and -0.0 all count as zero.
bool is_zero(nb::handle bound) { return rich_compare(bound, nb::int_(0), Py_EQ); }

}  // namespace

// Counts the true entries of a mask: [True, False, True] gives 2. Lists and tuples go through the
// builtin sum, other objects with a sum method through their own. The total is then converted to a
// plain Python int, since an array library may return a scalar type of its own.
nb::object true_count(nb::handle mask) {
  nb::object total = nb::hasattr(mask, "sum") && !PyList_Check(mask.ptr()) && !PyTuple_Check(mask.ptr())
                         ? mask.attr("sum")()
                         : builtin("sum")(mask);
  PyObject* count = PyNumber_Long(total.ptr());
  if (count == nullptr) throw nb::python_error();
  return nb::steal(count);
}

// Throws on the first rule broken, in the order name, threshold present, bounds in order. Bounds
// of (0.9, 0.8) are refused, while (0.8, 0.8) passes because only a strictly greater lower bound
// is an error.
void IssueRecord::finish(IssueRecord& issue) {
  if (!issue.name || issue.name->empty()) throw common::InvalidArgument("The issue must have an non-empty name.");
  nb::handle threshold = issue.threshold;
  // The length is asked only of sequences; anything else that is not None goes on to be indexed
  // below, which raises Python's own error if it cannot be.
  if (threshold.is_none() || (PySequence_Check(threshold.ptr()) && nb::len(threshold) == 0)) {
    throw common::InvalidArgument("The issue must have a threshold.");
  }
  nb::object lower = threshold[0];
  nb::object upper = threshold[1];
  // A zero bound skips the order check (kept as specified); so does NaN, which compares
  // false with everything.
  if (lower.is_none() || upper.is_none() || is_zero(lower) || is_zero(upper)) return;
  if (rich_compare(lower, upper, Py_GT)) {
    throw common::InvalidArgument("The lower threshold cannot be greater than the upper threshold.");
  }
}

// A packed mask is counted natively and any other Python mask through true_count. A global segment
// reports number_of_samples whatever its mask is.
nb::object SegmentRecord::volume() const {
  if (const algorithms::py::SegmentRows* rows = mask.packed()) {
    return nb::int_(is_global ? number_of_samples : rows->count());
  }
  const nb::object given = mask.value();
  // A text or None has no entries to count, so the stored number stands in.
  if (PyUnicode_Check(given.ptr()) || is_global || given.is_none()) return nb::int_(number_of_samples);
  return true_count(given);
}

// The result is a fraction, not a percentage: 30 rows of 120 give 0.25. The divisor is the mask's
// own length, or total_number_of_samples when the mask is text or None.
nb::object SegmentRecord::volume_percent_total() const {
  if (const algorithms::py::SegmentRows* rows = mask.packed()) {
    if (is_global) return nb::float_(1.0);
    if (rows->length() == 0) return nb::float_(0.0);
    // Both counts are cast first, as dividing whole numbers would drop the fraction.
    return nb::float_(static_cast<double>(rows->count()) / static_cast<double>(rows->length()));
  }
  const nb::object given = mask.value();
  // This test precedes the one for is_global, so a global segment with a text mask takes its share
  // from the stored counts: 50 of 200 gives 0.25, not 1.0.
  if (PyUnicode_Check(given.ptr()) || given.is_none()) {
    // An empty split has no share of anything: 0.0 rather than a failed read, so that
    // storing a scan's segments never fails on one.
    if (total_number_of_samples == 0) return nb::float_(0.0);
    return nb::float_(static_cast<double>(number_of_samples) / static_cast<double>(total_number_of_samples));
  }
  if (is_global) return nb::float_(1.0);
  const std::size_t length = nb::len(given);
  // An empty mask would otherwise divide zero by zero and give NaN.
  if (length == 0) return nb::float_(0.0);
  return nb::float_(nb::cast<double>(true_count(given)) / static_cast<double>(length));
}

nb::object bind_issue_class(nb::handle scope) {
  nb::object text = builtin("str");
  nb::object real = builtin("float");
  nb::object callable = optional_of(typing("Callable"));
  nb::object optional_text = optional_of(text);
  // nb::none() is a real default of None, whereas nb::object() holds no value at all, so the two
  // are not interchangeable in this table.
  std::vector<RecordField> fields = {
      {"name", text, nb::object(), false},
      {"feature", text, nb::object(), false},
      {"segment", text, nb::object(), false},
      {"measure", callable, nb::none(), false},
      {"measure_value", real, nb::float_(NAN), false},
      {"metric", callable, nb::none(), false},
      {"metric_value", real, nb::float_(NAN), false},
      {"threshold", optional_of(typing("Tuple")[common::py::tuple_of(real, real)]), nb::none(), false},
      {"value", typing("Any"), nb::none(), false},
      {"record", typing("Any"), nb::none(), false},
      {"error_overview", optional_text, nb::none(), false},
      {"impact_analysis", optional_text, nb::none(), false},
      {"recommended_actions", optional_text, nb::none(), false},
      {"potential_causes", optional_of(typing("Dict")[common::py::tuple_of(text, real)]), nb::none(), false},
  };
  auto cls = config::py::bind_record<IssueRecord>(
      scope, "Issue", kIssuesModule, "One finding of a scan: a feature of a segment outside its threshold.", fields,
      {.frozen = true, .eq = true});
  // Exposes the checks of finish under the data-class hook's name, so calling the hook on an issue
  // applies them.
  cls.def("__post_init__", [](IssueRecord& self) { IssueRecord::finish(self); });
  common::py::hold_object(kIssueKey, cls);
  return cls;
}

nb::object bind_segment_class(nb::handle scope) {
  nb::object text = builtin("str");
  nb::object integer = builtin("int");
  std::vector<RecordField> fields = {
      {"name", text, nb::object(), false},
      {"business_rule", text, nb::object(), false},
      {"mask", typing("Any"), nb::object(), false},
      {"tags", typing("Set")[text], nb::object(), false},
      {"is_global", builtin("bool"), nb::bool_(false), false},
      {"number_of_samples", integer, nb::int_(0), false},
      {"total_number_of_samples", integer, nb::int_(0), false},
      {"raw_business_rule", text, nb::str(""), false},
      {"parent_segment_business_rule", optional_of(text), nb::none(), false},
  };
  auto cls = config::py::bind_record<SegmentRecord>(
      scope, "Segment", kIssuesModule, "A named subset of a dataset's rows on which issues were looked for.", fields,
      {.frozen = true, .eq = true});
  // The two properties stand outside the field table: they are read-only and computed from the
  // mask and counts, so nothing has to be kept in step.
  cls.def_prop_ro("volume", &SegmentRecord::volume, "The number of rows in the segment.");
  cls.def_prop_ro("volume_percent_total", &SegmentRecord::volume_percent_total,
                  "The segment's rows as a fraction of all rows (1.0: all of them).");
  common::py::hold_object(kSegmentKey, cls);
  return cls;
}

nb::object bind_data_issue_class(nb::handle scope) {
  nb::object text = builtin("str");
  // DataIssueBuilder::build passes these four names as keywords, so renaming a field here means
  // changing the call there.
  std::vector<RecordField> fields = {
      {"name", text, nb::object(), false},
      {"feature", text, nb::object(), false},
      {"value", typing("Any"), nb::object(), false},
      {"segment", text, nb::object(), false},
  };
  auto cls = config::py::bind_record<DataIssueRecord>(
      scope, "DataIssue", kDataIssuesModule, "A named problem of one feature of a compared dataset, with its value.",
      fields, {.frozen = true, .eq = true});
  common::py::hold_object(kDataIssueKey, cls);
  return cls;
}

}  // namespace pellar::core::issues::py
