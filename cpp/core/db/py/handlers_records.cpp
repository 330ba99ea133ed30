/*
 * Converts the library's segments, issues, issue aggregates and metrics into plain row structs,
 * and those structs into unsaved records. The *_row functions read attributes from the Python
 * objects and check or convert them column by column; the scan handlers collect their results for
 * bulk storing. The create_*_record functions call the same *_row functions and pass the result
 * through record_of_values, so both routes share one set of conversions. Nothing here touches a
 * session: adding and committing are left to the caller. The functions work on Python objects, so
 * the GIL must be held.
 */
#include "core/db/py/handlers.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "core/db/py/handler_support.hpp"
#include "core/db/scan_results.hpp"

namespace pellar::core::db::py {
namespace {

using namespace handler_support;

nb::object function_name(nb::handle fn) { return attr(fn, "__name__"); }

std::string text(nb::handle value) { return nb::cast<std::string>(nb::str(value)); }

std::string text_or_empty_when_none(nb::handle value) { return value.is_none() ? std::string() : text(value); }

// Falsy measures, None among them, give the empty text before __name__ is read. Unlike
// metric_name, this takes no plain text: a non-empty measure must have a __name__.
std::string measure_name(nb::handle measure) {
  if (!common::py::truth(measure)) return std::string();
  return text(function_name(measure));
}

// A value of the FLOAT column `column`, taken as the column takes it; NaN stays NaN.
StoredFloat number(nb::handle value, const char* column) {
  if (value.is_none()) return std::nullopt;
  const double result = PyFloat_AsDouble(value.ptr());
  // -1.0 is both a valid value and the error signal, so the error flag decides: a stored -1.0
  // passes, while the text "abc" raises. The pending Python error is cleared before the one that
  // names the column replaces it.
  if (result == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    throw nb::type_error(("The column " + std::string(column) + " takes a number.").c_str());
  }
  return result;
}

// A value of the text column `column` of `table`, as the column stores it (None: NULL).
std::optional<std::string> stored_text(const char* table, const char* column, nb::handle value) {
  const TableSpec& spec = *find_table(table);
  common::sql::SqlValue stored = to_sql(spec.columns[spec.column_index(column)], value);
  if (auto* held = std::get_if<std::string>(&stored)) return std::move(*held);
  // Reached when the column's stored form is not text, as with None, and the column then holds
  // NULL.
  return std::nullopt;
}

// A new record of the row's table holding its values as Python reads them.
template <class RowStruct>
nb::object record_of_values(const RowStruct& row) {
  const common::sql::Row values = values_of(row);
  const TableSpec& spec = *find_table(RowStruct::table);
  nb::object record = new_record(spec, record_class(spec), nb::kwargs());
  Record& state = record_of(record);
  // values_of must give the values in the order of the table's columns, since position i links the
  // value, its column and the record's slot. The slots are written directly, and the record is not
  // added to a session.
  for (std::size_t i = 0; i < values.size(); ++i) state.values[i] = from_sql(spec.columns[i], values[i]);
  return record;
}

// Keeps the order of `segments`, because create_issue_record uses a position in this list as a
// position in `segments`.
std::vector<std::string> names_of_records(nb::handle segments) {
  std::vector<std::string> names;
  for (nb::handle row : segments) names.push_back(text(attr(row, "name")));
  return names;
}

}  // namespace

SegmentRow segment_row(nb::handle asegment) {
  std::vector<std::string> tags;
  nb::object tag_set = attr(asegment, "tags");
  // A segment whose tags are None is treated as having no tags; a tag that is not text is refused,
  // not converted.
  if (!tag_set.is_none()) {
    for (nb::handle tag : tag_set) {
      if (!nb::isinstance<nb::str>(tag)) throw common::TypeMismatch("sequence item: expected str instance");
      tags.push_back(nb::cast<std::string>(tag));
    }
  }
  SegmentRow row;
  row.name = text(attr(asegment, "name"));
  row.business_rule = text(attr(asegment, "business_rule"));
  row.volume = number(attr(asegment, "volume"), "volume");
  row.volume_percent_total = number(attr(asegment, "volume_percent_total"), "volume_percent_total");
  row.metric_tag = segment_tag_text(std::move(tags));
  return row;
}

IssueRow issue_row(const std::vector<std::string>& segment_names, nb::handle aissue) {
  nb::object feature = attr(aissue, "feature");
  nb::object threshold = attr(aissue, "threshold");
  IssueRow row;
  // Holds the position of the matching name, not the name itself, and is empty when no segment
  // matches.
  row.segment = segment_named(segment_names, text(attr(aissue, "segment")));
  row.issue = text(attr(aissue, "name"));
  // Column names of any kind are stored as their text (an integer name 0 as "0").
  const bool no_feature = feature.is_none() || (!common::py::truth(feature) && PyUnicode_Check(feature.ptr()));
  row.feature = no_feature ? std::string() : text(feature);
  row.metric = metric_name(attr(aissue, "metric"));
  row.metric_value = number(attr(aissue, "metric_value"), "metric_value");
  row.measure = measure_name(attr(aissue, "measure"));
  row.measure_value = number(attr(aissue, "measure_value"), "measure_value");
  // The threshold must be indexable with two entries, lower then upper; a None entry leaves that
  // bound NULL.
  row.lower_threshold = number(threshold[0], "lower_threshold");
  row.upper_threshold = number(threshold[1], "upper_threshold");
  // None becomes the empty text here, not NULL as in the number columns, while a value of 0 is
  // kept as "0".
  row.value = text_or_empty_when_none(attr(aissue, "value"));
  row.record = text_or_empty_when_none(attr(aissue, "record"));
  return row;
}

namespace {

// The order of an aggregate's feature names: numbers by value, then texts by their code
// points, then any other name by its text.
int name_rank(nb::handle name) {
  // Comes first because Python's bool is a subclass of int: without this line True would pass
  // PyLong_Check and be sorted among the numbers as 1.
  if (PyBool_Check(name.ptr())) return 2;
  if (PyLong_Check(name.ptr()) || PyFloat_Check(name.ptr())) return 0;
  return PyUnicode_Check(name.ptr()) ? 1 : 2;
}

bool name_before(const nb::object& left, const nb::object& right) {
  const int left_rank = name_rank(left);
  const int right_rank = name_rank(right);
  // Different ranks are settled here, so the Python comparison below sees two numbers or two texts
  // and not a mix, which would raise TypeError. The names "b", 10, True and 2 come out as 2, 10,
  // "b", True.
  if (left_rank != right_rank) return left_rank < right_rank;
  if (left_rank == 2) return common::py::text_of(left) < common::py::text_of(right);
  const int less = PyObject_RichCompareBool(left.ptr(), right.ptr(), Py_LT);
  if (less < 0) throw nb::python_error();
  return less == 1;
}

}  // namespace

IssueAggregateRow issue_aggregate_row(nb::handle aissue_aggregate, nb::list& params) {
  nb::object features = attr(aissue_aggregate, "features");
  nb::object threshold = attr(aissue_aggregate, "threshold");
  IssueAggregateRow row;
  row.issue_name = text(attr(aissue_aggregate, "name"));
  row.feature_count = static_cast<double>(nb::len(features));
  row.segment_count = static_cast<double>(nb::len(attr(aissue_aggregate, "segments")));
  row.issues_tested_count = number(attr(aissue_aggregate, "total_issues_tested"), "issues_tested_count");
  row.issues_found_count = number(attr(aissue_aggregate, "issues_found"), "issues_found_count");
  row.metric = metric_name(attr(aissue_aggregate, "metric"));
  row.measure = measure_name(attr(aissue_aggregate, "measure"));
  row.lower_threshold = number(threshold[0], "lower_threshold");
  row.upper_threshold = number(threshold[1], "upper_threshold");
  // The feature names as JSON holds them: NumPy scalars (integer column names) as Python values,
  // in one order whatever the order of the set (which follows the process's text hashes).
  nb::object generic = common::py::cached_module("numpy").attr("generic");
  std::vector<nb::object> names;
  for (nb::handle name : features)
    names.push_back(nb::isinstance(name, generic) ? name.attr("item")() : nb::borrow(name));
  std::stable_sort(names.begin(), names.end(), name_before);
  // `params` must arrive empty: the names are appended, and the JSON text is then made from the
  // whole list.
  for (const nb::object& name : names) params.append(name);
  row.params = json_serializer(params);
  return row;
}

MetricRow metric_row(nb::handle metric_dict) {
  // Checked first because the code below takes the first entry without testing that there is one.
  // Entries after the first are not read.
  if (nb::len(metric_dict) == 0) {
    throw common::InvalidArgument("Empty Metric: " + std::string(nb::str(metric_dict).c_str()));
  }
  nb::object first = nb::borrow(*nb::iter(metric_dict.attr("items")()));
  nb::object name = first[0];
  nb::object value = first[1];
  // Must come before the branch below, which takes a value that is not a real number to be a
  // 4-tuple.
  check_metric_value(name, value);
  MetricRow row;
  row.name = stored_text("metric", "name", name);
  if (is_real_number(value)) {
    row.value = number(value, "value");
  } else {
    // Positions 1 and 3 hold the two numbers: ("a", 0.8, "b", 0.6) gives privileged 0.8 and
    // unprivileged 0.6, and `value` is not set.
    row.privileged = number(value[1], "privileged");
    row.unprivileged = number(value[3], "unprivileged");
  }
  return row;
}

nb::object create_segment_record(nb::handle asegment) { return record_of_values(segment_row(asegment)); }

// Takes a metric given as text or as a function: "accuracy" is used as it is, a function gives its
// __name__, and None or another falsy value gives the empty text.
std::string metric_name(nb::handle issue_metric) {
  if (!common::py::truth(issue_metric)) return std::string();
  if (nb::isinstance<nb::str>(issue_metric)) return nb::cast<std::string>(issue_metric);
  return nb::cast<std::string>(function_name(issue_metric));
}

nb::object create_issue_record(nb::handle segments, nb::handle aissue) {
  const IssueRow row = issue_row(names_of_records(segments), aissue);
  nb::object record = record_of_values(row);
  // `segments` is walked once for the names and again here, so it must be a collection that can be
  // iterated twice, not a generator. With no matching name the link is not set.
  if (row.segment) nb::setattr(record, "segment", nb::list(segments)[*row.segment]);
  return record;
}

nb::object create_issueaggregate_record(nb::handle aissue_aggregate) {
  nb::list params;
  nb::object record = record_of_values(issue_aggregate_row(aissue_aggregate, params));
  // The record gets the list of names itself in place of the value read back from the row's JSON
  // text.
  nb::setattr(record, "params", params);
  return record;
}

nb::object create_metric_record(nb::handle metric_dict) { return record_of_values(metric_row(metric_dict)); }

}  // namespace pellar::core::db::py
