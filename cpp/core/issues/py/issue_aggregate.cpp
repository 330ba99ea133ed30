/*
 * Tallies the checks and findings of one issue name and gathers the features and segments
 * concerned in Python sets. Findings come in through add_issue_found, which filters by name and
 * updates the counters and sets together. state() and from_state() carry the same eight values in
 * one fixed order, which the field table given to Python repeats, so a field added to one belongs
 * in all three.
 */
#include "core/issues/py/issue_aggregate.hpp"

#include <utility>
#include <vector>

#include "common/py/checked_objects.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "core/config/py/records.hpp"

namespace pellar::core::issues::py {

namespace {

// A name set the caller left out (None, or the factory marker that the constructor's
// signature shows as `<factory>`) is a new empty set.
nb::object name_set(nb::object given) {
  // The null handle is the C++ default, which new_issue_aggregate also passes; it is replaced just
  // as None is.
  if (!given.is_valid() || given.is_none() || given.is(config::py::record_factory_default())) {
    return nb::steal(PySet_New(nullptr));
  }
  // The caller's own set is kept, not a copy, so names added later show up in it too.
  return given;
}

}  // namespace

// Only a null threshold is replaced by (0.0, 1.0); None is stored as given.
IssueAggregate::IssueAggregate(nb::object name_, nb::object metric_, nb::object measure_, nb::object features_,
                               nb::object segments_, std::int64_t tested, std::int64_t found, nb::object threshold_)
    : name(std::move(name_)),
      metric(std::move(metric_)),
      measure(std::move(measure_)),
      features(name_set(std::move(features_))),
      segments(name_set(std::move(segments_))),
      total_issues_tested(tested),
      issues_found(found),
      threshold(threshold_.is_valid() ? std::move(threshold_) : common::py::tuple_of(0.0, 1.0)) {}

// A match raises both counters, so 3 tested and 1 found become 4 and 2, and the caller must not
// call add_issue_tested for the same issue as well. Metric and measure are overwritten each time:
// the last matching issue decides them.
void IssueAggregate::add_issue_found(nb::handle issue) {
  nb::object issue_name = issue.attr("name");
  // The comparison may run Python code and fail; -1 means an exception is already set, which must
  // be passed on rather than taken for a match.
  const int same = PyObject_RichCompareBool(issue_name.ptr(), name.ptr(), Py_EQ);
  if (same < 0) throw nb::python_error();
  if (same == 0) return;
  metric = issue.attr("metric");
  measure = issue.attr("measure");
  ++total_issues_tested;
  ++issues_found;
  nb::object feature = issue.attr("feature");
  if (!feature.is_none()) common::py::add_to(features, feature);
  nb::object segment = issue.attr("segment");
  if (!segment.is_none()) common::py::add_to(segments, segment);
}

nb::tuple IssueAggregate::state() const {
  return common::py::tuple_of(name, metric, measure, features, segments, total_issues_tested, issues_found, threshold);
}

IssueAggregate IssueAggregate::from_state(nb::handle state) {
  // The shape is checked before any index is read, so a wrong state gives one clear TypeError.
  if (!PyTuple_Check(state.ptr()) || nb::len(state) != 8) {
    throw nb::type_error("IssueAggregate state must be a tuple of its 8 fields");
  }
  return IssueAggregate(nb::borrow(state[0]), nb::borrow(state[1]), nb::borrow(state[2]), nb::borrow(state[3]),
                        nb::borrow(state[4]), nb::cast<std::int64_t>(state[5]), nb::cast<std::int64_t>(state[6]),
                        nb::borrow(state[7]));
}

// Visits the Python references only; the two counters are native and hold none. An object field
// added here must be added to clear() too.
int IssueAggregate::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, name, metric, measure, features, segments, threshold);
}

// Leaves null handles behind, not None.
void IssueAggregate::clear() {
  name.reset();
  metric.reset();
  measure.reset();
  features.reset();
  segments.reset();
  threshold.reset();
}

nb::object new_issue_aggregate(nb::object name, nb::object metric, nb::object measure, nb::object threshold) {
  return nb::cast(IssueAggregate(std::move(name), std::move(metric), std::move(measure), nb::object(), nb::object(), 0,
                                 0, std::move(threshold)),
                  nb::rv_policy::move);
}

void add_issue_aggregate_protocol(nb::handle cls) {
  nb::module_ builtins = common::py::cached_module("builtins");
  nb::module_ typing = common::py::cached_module("typing");
  nb::object text = builtins.attr("str");
  nb::object integer = builtins.attr("int");
  nb::object real = builtins.attr("float");
  nb::object names = typing.attr("Set")[text];
  nb::object new_set = common::py::cached_module("dataclasses").attr("MISSING");
  std::vector<config::py::RecordField> fields = {
      {"name", text, nb::object(), false},
      {"metric", typing.attr("Any"), nb::none(), false},
      {"measure", typing.attr("Any"), nb::none(), false},
      {"features", names, nb::object(), true},
      {"segments", names, nb::object(), true},
      {"total_issues_tested", integer, nb::int_(0), false},
      {"issues_found", integer, nb::int_(0), false},
      {"threshold", typing.attr("Tuple")[common::py::tuple_of(real, real)], common::py::tuple_of(0.0, 1.0), false},
  };
  // This call comes first because the loop below edits the __dataclass_fields__ table that it
  // reads back from the class.
  config::py::add_record_protocol(cls, fields);
  // The name sets are new for each aggregate, as a data class's default factory makes them
  // (sets, where the table's marker stands for lists).
  nb::dict table = nb::borrow<nb::dict>(cls.attr("__dataclass_fields__"));
  for (const char* name : {"features", "segments"}) {
    // A data-class field has either a default or a factory, so default is set to MISSING beside
    // the factory.
    nb::setattr(table[name], "default_factory", builtins.attr("set"));
    nb::setattr(table[name], "default", new_set);
  }
}

// The reference points into the Python object and is valid only while that object lives.
IssueAggregate& issue_aggregate_of(nb::handle object) { return nb::cast<IssueAggregate&>(object); }

}  // namespace pellar::core::issues::py
