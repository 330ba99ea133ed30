#include "engine/interfaces/py/scan_result_contract.hpp"

#include "common/py/gc_slots.hpp"
#include "common/py/conversions.hpp"

namespace pellar::engine::interfaces::py {
namespace {

bool present(nb::handle state) { return !state.is_none() && common::py::truth(state); }

void add_common(nb::set& result, nb::handle training, nb::handle validation_list) {
  if (nb::len(validation_list) == 0 || !present(training)) return;
  for (nb::handle validation : validation_list) {
    nb::object common = training.attr("get_lowest_common_ancestor_states")(nb::arg("comparison_state") = validation);
    for (nb::handle state : common) result.add(state);
  }
}

}  // namespace

int AbstractCodeScannerResult::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, imports_);
}

void AbstractCodeScannerResult::clear() { imports_ = nb::str(""); }

nb::set training_validation_common_ancestors(nb::handle self) {
  nb::set result;
  for (nb::handle model : self.attr("get_models")()) {
    add_common(result, model.attr("training_dataset"), model.attr("validation_dataset"));
    add_common(result, model.attr("training_labels"), model.attr("validation_labels"));
  }
  return result;
}

}  // namespace pellar::engine::interfaces::py
