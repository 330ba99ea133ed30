// The check of an RCA plan before a walk runs it. A plan travels through the editor and
// comes back with an "rca" request, and its node parameters override what the walk binds:
// they may only set parameters that the pool test takes, and name data only by the
// object ids of states that the scan recorded.
#include <string>

#include "common/errors.hpp"
#include "common/py/text_codec.hpp"
#include "engine/implementations/rca/rca_plan_rules.hpp"
#include "engine/implementations/rca/py/pellar_rca_runner.hpp"

namespace pellar::engine::implementations::rca::py {
namespace {

bool recorded_object_id(nb::handle value, nb::handle code_scanner_result) {
  if (!PyLong_CheckExact(value.ptr())) return false;  // never None, a bool, a float or a text
  return !code_scanner_result.attr("get_state_by_object_id")(value).is_none();
}

}  // namespace

void check_rca_plan(nb::handle rca_config, nb::handle test_lookup, nb::handle code_scanner_result) {
  using common::py::text_of;
  for (nb::handle node_entry : rca_config.attr("tests").attr("config").attr("items")()) {
    std::string node = text_of(node_entry[0]);
    for (nb::handle test_entry : node_entry[1].attr("items")()) {
      nb::handle test_name = test_entry[0];
      // A test the pool lacks fails when the walk reaches it.
      if (!common::py::sequence_contains(test_lookup, test_name)) continue;
      nb::object declared = test_lookup[test_name].attr("parameters");
      for (nb::handle parameter : test_entry[1].attr("items")()) {
        std::string name = text_of(parameter[0]);
        if (!common::py::sequence_contains(declared, parameter[0])) {
          throw common::InvalidArgument(rca::undeclared_parameter_message(name, text_of(test_name), node));
        }
        if (rca::names_recorded_object(name) && !recorded_object_id(parameter[1], code_scanner_result)) {
          throw common::InvalidArgument(
              rca::unrecorded_object_message(name, text_of(test_name), node, text_of(nb::repr(parameter[1]))));
        }
      }
    }
  }
}

}  // namespace pellar::engine::implementations::rca::py
