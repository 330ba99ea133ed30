#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::issues::py {

// Data issues (module core.issues.data_issues): a named problem of one feature of a
// compared dataset, with the value concerned, and its fluent builder.

inline constexpr const char* kDataIssuesModule = "pellar_navlet.core.issues.data_issues";

// Fluent builder of one DataIssue; every value is held as given.
class DataIssueBuilder {
 public:
  DataIssueBuilder() { reset(); }

  void reset();
  nb::object build() const;

  int traverse(visitproc visit, void* arg) const;
  void clear();

  nb::object issue_name, feature_name, segment, value;
};

}  // namespace pellar::core::issues::py
