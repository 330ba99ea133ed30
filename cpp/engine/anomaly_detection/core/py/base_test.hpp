#pragma once

#include <nanobind/trampoline.h>

#include <string>

#include "common/py/nb.hpp"

namespace pellar::engine::anomaly_detection::core::py {

// The abstract base of the anomaly and regularity tests: a test type ("anomaly" or
// "regularity", checked once) and two operations every concrete test supplies,
// `run_test(data)` and `get_relevant_columns(data)`. Tests keep nothing from a run.
struct BaseTest {
  /// Fails with ValueError unless `test_type_` is exactly "anomaly" or "regularity".
  explicit BaseTest(std::string test_type_);
  virtual ~BaseTest() = default;

  virtual nb::object run_test(nb::object data);
  virtual nb::object get_relevant_columns(nb::object data);

  std::string test_type;
};

/// Lets Python subclasses supply the two abstract operations to native callers.
struct PyBaseTest : BaseTest {
  NB_TRAMPOLINE(BaseTest, 2);
  nb::object run_test(nb::object data) override { NB_OVERRIDE_PURE(run_test, data); }
  nb::object get_relevant_columns(nb::object data) override { NB_OVERRIDE_PURE(get_relevant_columns, data); }
};

/// `self.get_relevant_columns(data)` looked up on the object, so a subclass's rule applies.
nb::list relevant_columns(nb::handle self, nb::handle data);

}  // namespace pellar::engine::anomaly_detection::core::py
