/*
 * Collects the four values of a data issue and makes the DataIssue record from them, calling the
 * class that bind_data_issue_class holds, so that binding must come first.
 */
#include "core/issues/py/data_issues.hpp"

#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/instance_room.hpp"
#include "core/issues/py/issue_records.hpp"

namespace pellar::core::issues::py {

using namespace nb::literals;

// Fields become None, not null handles, so build() has an object to pass for a value nobody set.
void DataIssueBuilder::reset() {
  issue_name = nb::none();
  feature_name = nb::none();
  segment = nb::none();
  value = nb::none();
}

nb::object DataIssueBuilder::build() const {
  common::py::make_room_for_instances(1);  // out of memory: MemoryError here, not an abort in nanobind
  return common::py::held_object(kDataIssueKey)("name"_a = issue_name, "feature"_a = feature_name, "value"_a = value,
                                                "segment"_a = segment);
}

int DataIssueBuilder::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, issue_name, feature_name, segment, value);
}

// None again rather than null, so a cleared builder can still be read.
void DataIssueBuilder::clear() {
  issue_name = nb::none();
  feature_name = nb::none();
  segment = nb::none();
  value = nb::none();
}

}  // namespace pellar::core::issues::py
