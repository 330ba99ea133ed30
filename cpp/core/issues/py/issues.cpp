#include "core/issues/py/issues.hpp"

#include <cmath>
#include <vector>

#include "common/errors.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/instance_room.hpp"
#include "core/issues/py/issue_records.hpp"

namespace pellar::core::issues::py {
namespace {

using namespace nb::literals;

nb::object pair(nb::handle first, nb::handle second) { return nb::make_tuple(first, second); }

}  // namespace

nb::object issue_type() { return common::py::held_object(kIssueKey); }
nb::object segment_type() { return common::py::held_object(kSegmentKey); }

nb::object find_segment_parent(nb::handle asegment, nb::handle segment_list) {
  nb::object parent_rule = asegment.attr("parent_segment_business_rule");
  if (parent_rule.is_none()) return nb::none();
  for (nb::handle candidate : segment_list) {
    if (candidate.attr("raw_business_rule").equal(parent_rule)) return nb::borrow(candidate);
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
  common::py::make_room_for_instances(1);  // out of memory: MemoryError here, not an abort in nanobind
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
  common::py::make_room_for_instances(1);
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
