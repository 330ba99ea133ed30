#pragma once

#include <cstdint>

#include "common/py/nb.hpp"

namespace pellar::core::issues::py {

// The checks of one kind that a scan made and the issues of that kind it found. The
// counters are native integers; the name, metric and measure are the caller's objects and
// the feature and segment names are Python sets (callers add to them in place). It keeps
// the data-class protocol of the other records (field table, equality, repr), hashed by
// name.
struct IssueAggregate {
  nb::object name;
  nb::object metric;
  nb::object measure;
  nb::object features;
  nb::object segments;
  std::int64_t total_issues_tested = 0;
  std::int64_t issues_found = 0;
  nb::object threshold;

  /// An aggregate of `name`; missing (None, or the factory marker of `records.hpp`) name
  /// sets are new empty ones, a missing threshold (0.0, 1.0).
  explicit IssueAggregate(nb::object name, nb::object metric = nb::none(), nb::object measure = nb::none(),
                          nb::object features = nb::object(), nb::object segments = nb::object(),
                          std::int64_t total_issues_tested = 0, std::int64_t issues_found = 0,
                          nb::object threshold = nb::object());

  /// Counts an issue of this aggregate's name as tested and found, taking its metric and
  /// measure and adding its feature and segment; issues of other names are ignored.
  void add_issue_found(nb::handle issue);
  void add_issue_tested() { ++total_issues_tested; }

  /// The field values in declaration order (pickling, copies, equality).
  nb::tuple state() const;
  static IssueAggregate from_state(nb::handle state);

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// Adds the data-class protocol (field table with the annotations of the other records).
void add_issue_aggregate_protocol(nb::handle cls);

/// A new aggregate object (the bound type) of `name`.
nb::object new_issue_aggregate(nb::object name, nb::object metric = nb::none(), nb::object measure = nb::none(),
                               nb::object threshold = nb::object());

/// The bound IssueAggregate class (called with the record's keywords).
inline nb::handle issue_aggregate_type() { return nb::type<IssueAggregate>(); }

/// The aggregate inside `object`, which must be an IssueAggregate.
IssueAggregate& issue_aggregate_of(nb::handle object);

}  // namespace pellar::core::issues::py
