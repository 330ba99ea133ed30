#include "core/snapshots/py/scan_records.hpp"

#include <utility>

#include "core/snapshots/py/scan_support.hpp"

namespace pellar::core::snapshots::py {

AggregateRecord make_aggregate(nb::object name, nb::object threshold, nb::object metric, nb::object measure) {
  AggregateRecord made;
  made.object =
      issues::py::new_issue_aggregate(std::move(name), std::move(metric), std::move(measure), std::move(threshold));
  made.record = &issues::py::issue_aggregate_of(made.object);
  return made;
}

nb::object make_global_issue(const IssueFields& fields) {
  issues::py::IssueBuilder builder;
  builder.issue_name = fields.name;
  if (fields.feature.is_valid()) builder.feature_name = fields.feature;
  if (fields.measure_value.is_valid()) builder.measure_value = fields.measure_value;
  if (fields.value.is_valid()) builder.value = fields.value;
  builder.segment = nb::str("all");
  if (fields.threshold.is_valid()) builder.threshold = fields.threshold;
  if (fields.record.is_valid()) builder.record = fields.record;
  return builder.build();
}

nb::object make_tagged_global_segment(nb::handle tags, nb::handle samples) {
  issues::py::SegmentBuilder builder;
  builder.name = nb::str("all");
  builder.tags = nb::borrow(tags);
  builder.business_rule = nb::str("all");
  builder.is_global = nb::bool_(true);
  builder.add_mask(nb::list());
  builder.number_of_samples = nb::borrow(samples);
  return builder.build();
}

nb::list list_of(std::initializer_list<nb::handle> items) {
  nb::list list;
  for (nb::handle item : items) list.append(item);
  return list;
}

void log_warning(nb::handle cls, const std::string& line) { cls.attr("log").attr("warning")(line); }

void log_debug(nb::handle cls, const std::string& line) { cls.attr("log").attr("debug")(line); }

bool debug_enabled(nb::handle cls) { return debug_on(cls.attr("log")); }

}  // namespace pellar::core::snapshots::py
