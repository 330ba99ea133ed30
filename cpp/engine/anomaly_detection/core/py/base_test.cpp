/*
 * Rejects unknown test types at construction and makes both operations throw until a subclass
 * supplies them.
 */
#include "engine/anomaly_detection/core/py/base_test.hpp"

#include <utility>

#include "common/errors.hpp"

namespace pellar::engine::anomaly_detection::core::py {

BaseTest::BaseTest(std::string test_type_) : test_type(std::move(test_type_)) {
  if (test_type != "anomaly" && test_type != "regularity") {
    throw common::InvalidArgument("test_type must be either 'anomaly' or 'regularity'");
  }
}

nb::object BaseTest::run_test(nb::object) { throw common::NotSupported("run_test is abstract"); }
nb::object BaseTest::get_relevant_columns(nb::object) {
  throw common::NotSupported("get_relevant_columns is abstract");
}

nb::list relevant_columns(nb::handle self, nb::handle data) {
  // Builds a new list from whatever iterable the method returns, so changing it leaves the
  // method's own object alone.
  return nb::list(self.attr("get_relevant_columns")(data));
}

}  // namespace pellar::engine::anomaly_detection::core::py
