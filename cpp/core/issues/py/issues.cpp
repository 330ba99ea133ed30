/*
 * Collects the parts of an issue or a segment as Python objects and turns them into a record in
 * one step. A builder starts from the defaults that reset() sets, has its fields replaced one at a
 * time, and is only read by build(), so it can build again afterwards. Builders own Python
 * references, which traverse and clear show to the cycle collector. The free functions hand out
 * the bound classes and look a segment's parent up by its rule.
 */
#include "core/issues/py/issues.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/checked_objects.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/instance_room.hpp"
#include "core/algorithms/py/segment_rows.hpp"
#include "core/config/py/record_class.hpp"
#include "core/issues/py/issue_records.hpp"

namespace pellar::core::issues::py {
namespace {

using namespace nb::literals;

nb::object pair(nb::handle first, nb::handle second) { return common::py::tuple_of(first, second); }

// The text of an optional text field, copied in code that may throw: nanobind's own argument
// conversion copies it where it may not, so running out of memory there ends the process.
std::optional<std::string> optional_text(nb::handle value, const char* field) {
  if (value.is_none()) return std::nullopt;
  if (!PyUnicode_Check(value.ptr()))
    throw nb::type_error((std::string("The issue's ") + field + " must be a text or None.").c_str());
  // The size is taken along with the data, so a text with an embedded null character is copied
  // whole.
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
  // Python has already set the error here, for instance for a lone surrogate that UTF-8 cannot
  // encode, and python_error carries it on.
  if (data == nullptr) throw nb::python_error();
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

nb::object issue_type() { return common::py::held_object(kIssueKey); }
nb::object segment_type() { return common::py::held_object(kSegmentKey); }

nb::object find_segment_parent(nb::handle asegment, nb::handle segment_list) {
  nb::object parent_rule = asegment.attr("parent_segment_business_rule");
  // Without this return, a segment with no parent rule would match the first candidate whose raw
  // rule is None as well.
  if (parent_rule.is_none()) return nb::none();
  for (nb::handle candidate : segment_list) {
    // Rules are compared by Python equality, not identity, and the first match in list order wins.
    if (candidate.attr("raw_business_rule").equal(parent_rule)) return nb::borrow(candidate);
  }
  return nb::none();
}

void IssueBuilder::reset() {
  issue_name = nb::none();
  feature_name = nb::none();
  segment = nb::none();
  measure = nb::none();
  // Reset for every issue a scan makes, where memory may run out: each object made is checked.
  measure_value = common::py::float_of(NAN);
  metric = nb::none();
  metric_value = common::py::float_of(NAN);
  // Both bounds exist from the start, so a caller may set just one of them and keep the default of
  // the other.
  threshold = pair(common::py::float_of(0.0), common::py::float_of(1.0));
  value = nb::none();
  record = nb::none();
  error_overview = nb::none();
  impact_analysis = nb::none();
  recommended_actions = nb::none();
  potential_causes = nb::none();
}

// The pair is replaced, not changed, because tuples are immutable. After reset(), an upper bound
// of 0.3 gives (0.0, 0.3), and a lower bound of 0.2 added next gives (0.2, 0.3). The bounds are
// not compared here, so the adds may come in either order.
void IssueBuilder::add_upper_threshold(nb::handle upper) { threshold = pair(threshold[0], upper); }

void IssueBuilder::add_lower_threshold(nb::handle lower) { threshold = pair(lower, threshold[1]); }

nb::object IssueBuilder::build() const {
  // Out of memory: MemoryError here, not an abort inside nanobind, which neither grows its table
  // of instances nor copies texts here (the record is made in C++ and moved into its instance).
  common::py::make_room_for_instances(1);
  IssueRecord issue;
  issue.name = optional_text(issue_name, "name");
  issue.feature = feature_name;
  issue.segment = segment;
  issue.measure = measure;
  issue.measure_value = measure_value;
  issue.metric = metric;
  issue.metric_value = metric_value;
  issue.threshold = threshold;
  issue.value = value;
  issue.record = record;
  issue.error_overview = optional_text(error_overview, "error_overview");
  issue.impact_analysis = optional_text(impact_analysis, "impact_analysis");
  issue.recommended_actions = optional_text(recommended_actions, "recommended_actions");
  issue.potential_causes = potential_causes;
  // Runs once the name and the threshold are in place and before the record is moved away, since
  // this path fills the struct member by member.
  IssueRecord::finish(issue);
  return nb::cast(std::move(issue), nb::rv_policy::move);
}

// Carries over what was measured and where. The value, the record, the texts and the potential
// causes keep the None of reset(). `builder_type` must be IssueBuilder or a class derived from it,
// because inst_ptr does not check the type.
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

// A new object field must be added here and in clear(), or reference cycles through it are not
// collected.
int IssueBuilder::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, issue_name, feature_name, segment, measure, measure_value, metric,
                               metric_value, threshold, value, record, error_overview, impact_analysis,
                               recommended_actions, potential_causes);
}

// Fields become None instead of null, so code that still reaches the builder finds valid objects
// in them.
void IssueBuilder::clear() {
  for (nb::object* held :
       {&issue_name, &feature_name, &segment, &measure, &measure_value, &metric, &metric_value, &threshold, &value,
        &record, &error_overview, &impact_analysis, &recommended_actions, &potential_causes}) {
    *held = nb::none();
  }
}

void SegmentBuilder::reset() {
  name = nb::none();
  business_rule = nb::none();
  raw_business_rule = nb::none();
  parent_business_rule = nb::none();
  // The list and the set are made anew on each reset, so builders never share these mutable
  // defaults.
  mask = nb::list();
  tags = nb::set();
  is_global = nb::bool_(false);
  number_of_samples = nb::int_(0);
  total_number_of_samples = nb::int_(0);
}

// Keeps the sample count in step with the mask: a mask of True, False, True sets it to 2. None or
// a text carries no rows to count, so the former count stays. The mask is stored last, so if
// counting throws, both fields keep their old values.
void SegmentBuilder::add_mask(nb::handle new_mask) {
  if (const auto rows = algorithms::py::capsule_rows(new_mask)) {
    number_of_samples = nb::int_(rows->count());
  } else if (!new_mask.is_none() && !PyUnicode_Check(new_mask.ptr())) {
    number_of_samples = true_count(new_mask);
  }
  mask = nb::borrow(new_mask);
}

nb::object SegmentBuilder::build() const {
  common::py::make_room_for_instances(1);
  // Values are matched by position, so their order must be that of SegmentRecord::members, not
  // that of the builder's own fields. The handles borrow from the builder, which outlives the
  // call.
  const nb::handle values[] = {name,
                               business_rule,
                               mask,
                               tags,
                               is_global,
                               number_of_samples,
                               total_number_of_samples,
                               raw_business_rule,
                               parent_business_rule};
  return config::py::make_record<SegmentRecord>(values);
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
