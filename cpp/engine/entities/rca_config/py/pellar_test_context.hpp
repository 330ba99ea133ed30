#pragma once

#include <optional>
#include <string>

#include "common/py/nb.hpp"
#include "engine/entities/py/field_reader.hpp"

namespace pellar::engine::entities::rca_config::py {

using entities::py::Issues;
using entities::py::Loc;

// The data one RCA step tests: a base dataset with optional labels, an optional
// comparison dataset with labels, an optional model, and the links of the RCA walk.
// References and linked contexts are Python objects, so that assignments through them
// (columns, parent contexts) are seen by every holder.
class PellarTestContext {
 public:
  static PellarTestContext validate(nb::handle value);
  /// The first context of an RCA run, from a failed test's parameters and its scan.
  static PellarTestContext from_test(nb::handle test_config, nb::handle scan_results);

  nb::object dataset = nb::none();
  nb::object dataset_labels = nb::none();
  nb::object comparison_dataset = nb::none();
  nb::object comparison_dataset_labels = nb::none();
  nb::object model = nb::none();
  nb::object entrypoint = nb::none();
  nb::object parent_contexts = nb::set();
  nb::object child_context = nb::none();
  nb::object base_features = nb::list();

  /// Equal members, equal parent sets and equal entry points; a context that contains
  /// itself through its parents is refused with an error instead of recursing.
  bool equals(nb::handle other) const;
  Py_hash_t hash() const;
  /// "Base Dataset = …, Base Label Dataset = …, Comparison Dataset = …, …, Model = …"
  std::string text() const;
  std::string repr() const;
  nb::dict dump() const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

}  // namespace pellar::engine::entities::rca_config::py
