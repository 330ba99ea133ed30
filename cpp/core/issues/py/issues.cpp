#include "core/issues/py/issues.hpp"

#include <cmath>
#include <vector>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/config/py/records.hpp"

namespace pellar::core::issues::py {
namespace {

using namespace nb::literals;
using config::py::RecordField;

constexpr const char* kIssueKey = "issues.Issue";
constexpr const char* kSegmentKey = "issues.Segment";

nb::object builtin(const char* name) { return common::py::cached_module("builtins").attr(name); }

nb::object optional_of(nb::handle type) { return common::py::cached_module("typing").attr("Optional")[type]; }

bool rich_compare(nb::handle a, nb::handle b, int op) {
  int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
  if (result < 0) throw nb::python_error();
  return result == 1;
}

bool is_zero(nb::handle bound) { return rich_compare(bound, nb::int_(0), Py_EQ); }

void issue_post_init(nb::handle self) {
  nb::object name = self.attr("name");
  if (name.is_none() || (PyUnicode_Check(name.ptr()) && PyUnicode_GET_LENGTH(name.ptr()) == 0)) {
    throw common::InvalidArgument("The issue must have an non-empty name.");
  }
  nb::object threshold = self.attr("threshold");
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

// The number of true entries of a mask: NumPy and pandas masks count themselves.
nb::object true_count(nb::handle mask) {
  nb::object total = nb::hasattr(mask, "sum") && !PyList_Check(mask.ptr()) && !PyTuple_Check(mask.ptr())
                         ? mask.attr("sum")()
                         : builtin("sum")(mask);
  return nb::steal(PyNumber_Long(total.ptr()));
}

nb::object segment_volume(nb::handle self) {
  nb::object mask = self.attr("mask");
  if (PyUnicode_Check(mask.ptr()) || nb::cast<bool>(builtin("bool")(self.attr("is_global"))) || mask.is_none()) {
    return self.attr("number_of_samples");
  }
  return true_count(mask);
}

nb::object segment_volume_percent_total(nb::handle self) {
  nb::object mask = self.attr("mask");
  if (PyUnicode_Check(mask.ptr()) || mask.is_none()) {
    nb::object total = self.attr("total_number_of_samples");
    // An empty split has no share of anything: 0.0 rather than a failed read, so that
    // storing a scan's segments never fails on one.
    if (is_zero(total)) return nb::float_(0.0);
    return nb::steal(PyNumber_TrueDivide(self.attr("number_of_samples").ptr(), total.ptr()));
  }
  if (nb::cast<bool>(builtin("bool")(self.attr("is_global")))) return nb::float_(1.0);
  std::size_t length = nb::len(mask);
  if (length == 0) return nb::float_(0.0);
  return nb::float_(nb::cast<double>(true_count(mask)) / static_cast<double>(length));
}

nb::object property_of(nb::object (*getter)(nb::handle), const char* name, const char* doc) {
  return builtin("property")(nb::cpp_function(getter, nb::is_method(), nb::name(name)), nb::none(), nb::none(), doc);
}

nb::object pair(nb::handle first, nb::handle second) { return nb::make_tuple(first, second); }

}  // namespace

nb::object make_issue_class() {
  nb::object str_type = builtin("str");
  nb::object float_type = builtin("float");
  nb::object any = common::py::cached_module("typing").attr("Any");
  nb::object callable = optional_of(common::py::cached_module("typing").attr("Callable"));
  nb::object threshold = optional_of(common::py::cached_module("typing").attr("Tuple")[nb::make_tuple(float_type, float_type)]);
  nb::object optional_str = optional_of(str_type);
  nb::object causes = optional_of(common::py::cached_module("typing").attr("Dict")[nb::make_tuple(str_type, float_type)]);
  std::vector<RecordField> fields = {
      {"name", str_type, nb::object(), false},
      {"feature", str_type, nb::object(), false},
      {"segment", str_type, nb::object(), false},
      {"measure", callable, nb::none(), false},
      {"measure_value", float_type, nb::float_(NAN), false},
      {"metric", callable, nb::none(), false},
      {"metric_value", float_type, nb::float_(NAN), false},
      {"threshold", threshold, nb::none(), false},
      {"value", any, nb::none(), false},
      {"record", any, nb::none(), false},
      {"error_overview", optional_str, nb::none(), false},
      {"impact_analysis", optional_str, nb::none(), false},
      {"recommended_actions", optional_str, nb::none(), false},
      {"potential_causes", causes, nb::none(), false},
  };
  nb::dict members;
  members["__post_init__"] = nb::cpp_function(&issue_post_init, nb::is_method(), nb::name("__post_init__"));
  nb::object cls = config::py::make_record_type("Issue", fields, members, kIssuesModule,
                                                "One finding of a scan: a feature of a segment outside its threshold.",
                                                {.frozen = true, .eq = true});
  common::py::hold_object(kIssueKey, cls);
  return cls;
}

nb::object make_segment_class() {
  nb::object str_type = builtin("str");
  nb::object int_type = builtin("int");
  nb::object any = common::py::cached_module("typing").attr("Any");
  std::vector<RecordField> fields = {
      {"name", str_type, nb::object(), false},
      {"business_rule", str_type, nb::object(), false},
      {"mask", any, nb::object(), false},
      {"tags", common::py::cached_module("typing").attr("Set")[str_type], nb::object(), false},
      {"is_global", builtin("bool"), nb::bool_(false), false},
      {"number_of_samples", int_type, nb::int_(0), false},
      {"total_number_of_samples", int_type, nb::int_(0), false},
      {"raw_business_rule", str_type, nb::str(""), false},
      {"parent_segment_business_rule", optional_of(str_type), nb::none(), false},
  };
  nb::dict members;
  members["volume"] = property_of(&segment_volume, "volume", "The number of rows in the segment.");
  members["volume_percent_total"] = property_of(&segment_volume_percent_total, "volume_percent_total",
                                                "The segment's rows as a fraction of all rows (1.0: all of them).");
  nb::object cls = config::py::make_record_type("Segment", fields, members, kIssuesModule,
                                                "A named subset of a dataset's rows on which issues were looked for.",
                                                {.frozen = true, .eq = true});
  common::py::hold_object(kSegmentKey, cls);
  return cls;
}

nb::object issue_type() { return common::py::held_object(kIssueKey); }
nb::object segment_type() { return common::py::held_object(kSegmentKey); }

nb::object find_segment_parent(nb::handle asegment, nb::handle segment_list) {
  nb::object parent_rule = asegment.attr("parent_segment_business_rule");
  if (parent_rule.is_none()) return nb::none();
  for (nb::handle candidate : segment_list) {
    if (rich_compare(candidate.attr("raw_business_rule"), parent_rule, Py_EQ)) return nb::borrow(candidate);
  }
  return nb::none();
}

void IssueBuilder::reset() {
  issue_name = nb::none();
  feature_name = nb::none();
  segment = nb::none();
  measure = nb::none();
  measure_value = nb::float_(NAN);
  metric = nb::none();
  metric_value = nb::float_(NAN);
  threshold = pair(nb::float_(0.0), nb::float_(1.0));
  value = nb::none();
  record = nb::none();
  error_overview = nb::none();
  impact_analysis = nb::none();
  recommended_actions = nb::none();
  potential_causes = nb::none();
}

void IssueBuilder::add_upper_threshold(nb::handle upper) { threshold = pair(threshold[0], upper); }

void IssueBuilder::add_lower_threshold(nb::handle lower) { threshold = pair(lower, threshold[1]); }

nb::object IssueBuilder::build() const {
  return issue_type()("name"_a = issue_name, "feature"_a = feature_name, "segment"_a = segment, "measure"_a = measure,
                      "measure_value"_a = measure_value, "metric"_a = metric, "metric_value"_a = metric_value,
                      "threshold"_a = threshold, "value"_a = value, "record"_a = record,
                      "error_overview"_a = error_overview, "impact_analysis"_a = impact_analysis,
                      "recommended_actions"_a = recommended_actions, "potential_causes"_a = potential_causes);
}

nb::object IssueBuilder::from_issue(nb::handle builder_type, nb::handle aissue) {
  nb::object builder = builder_type();
  IssueBuilder& self = *nb::inst_ptr<IssueBuilder>(builder);
  self.issue_name = aissue.attr("name");
  self.feature_name = aissue.attr("feature");
  self.metric = aissue.attr("metric");
  self.metric_value = aissue.attr("metric_value");
  self.measure = aissue.attr("measure");
  self.measure_value = aissue.attr("measure_value");
  self.threshold = aissue.attr("threshold");
  self.segment = aissue.attr("segment");
  return builder;
}

int IssueBuilder::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, issue_name, feature_name, segment, measure, measure_value, metric,
                               metric_value, threshold, value, record, error_overview, impact_analysis,
                               recommended_actions, potential_causes);
}

void IssueBuilder::clear() {
  for (nb::object* held : {&issue_name, &feature_name, &segment, &measure, &measure_value, &metric, &metric_value,
                           &threshold, &value, &record, &error_overview, &impact_analysis, &recommended_actions,
                           &potential_causes}) {
    *held = nb::none();
  }
}

void SegmentBuilder::reset() {
  name = nb::none();
  business_rule = nb::none();
  raw_business_rule = nb::none();
  parent_business_rule = nb::none();
  mask = nb::list();
  tags = nb::set();
  is_global = nb::bool_(false);
  number_of_samples = nb::int_(0);
  total_number_of_samples = nb::int_(0);
}

void SegmentBuilder::add_mask(nb::handle new_mask) {
  if (!new_mask.is_none() && !PyUnicode_Check(new_mask.ptr())) number_of_samples = true_count(new_mask);
  mask = nb::borrow(new_mask);
}

nb::object SegmentBuilder::build() const {
  return segment_type()("name"_a = name, "business_rule"_a = business_rule, "raw_business_rule"_a = raw_business_rule,
                       "parent_segment_business_rule"_a = parent_business_rule, "mask"_a = mask, "tags"_a = tags,
                       "is_global"_a = is_global, "number_of_samples"_a = number_of_samples,
                       "total_number_of_samples"_a = total_number_of_samples);
}

int SegmentBuilder::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, name, business_rule, raw_business_rule, parent_business_rule, mask, tags,
                               is_global, number_of_samples, total_number_of_samples);
}

void SegmentBuilder::clear() {
  for (nb::object* held : {&name, &business_rule, &raw_business_rule, &parent_business_rule, &mask, &tags, &is_global,
                           &number_of_samples, &total_number_of_samples}) {
    *held = nb::none();
  }
}

}  // namespace pellar::core::issues::py
