/*
 * Answers queries about one scan's data states through the Python result object, so that overrides
 * in subclasses take part. One query gathers the common ancestors of training and validation data
 * over the models; the other finds a state by its id, in the result's store first and then among
 * the states the models hold. The class itself keeps just the imports text.
 */
#include "engine/interfaces/py/scan_result_contract.hpp"

#include "common/py/gc_slots.hpp"
#include "common/py/conversions.hpp"

namespace pellar::engine::interfaces::py {
namespace {

bool present(nb::handle state) { return !state.is_none() && common::py::truth(state); }

// Adds nothing for an empty validation list or an absent training state; an ancestor shared by
// several validation states enters the set once.
void add_common(nb::set& result, nb::handle training, nb::handle validation_list) {
  if (nb::len(validation_list) == 0 || !present(training)) return;
  for (nb::handle validation : validation_list) {
    nb::object common = training.attr("get_lowest_common_ancestor_states")(nb::arg("comparison_state") = validation);
    for (nb::handle state : common) result.add(state);
  }
}

bool has_id(nb::handle state, nb::handle object_id) {
  return !state.is_none() && nb::object(state.attr("object_id")).equal(object_id);
}

}  // namespace

int AbstractCodeScannerResult::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, imports_);
}

// Resets to an empty string, not a null reference, so `imports()` still returns a valid object
// afterwards.
void AbstractCodeScannerResult::clear() { imports_ = nb::str(""); }

nb::set training_validation_common_ancestors(nb::handle self) {
  nb::set result;
  for (nb::handle model : self.attr("get_models")()) {
    add_common(result, model.attr("training_dataset"), model.attr("validation_dataset"));
    add_common(result, model.attr("training_labels"), model.attr("validation_labels"));
  }
  return result;
}

nb::object recorded_data_state(nb::handle self, nb::handle object_id) {
  nb::object stored = self.attr("get_dataframe_state_by_object_id")(object_id);
  // A None id stops here, since it would otherwise match a model state whose own `object_id` is
  // None.
  if (!stored.is_none() || object_id.is_none()) return stored;
  // A model fitted or scored on a temporary (`model.fit(X.fillna(0), y)`) keeps that table's
  // state, while the scan drops the nameless states from its store when it ends; the
  // model's tests are bound to it, so it counts as recorded.
  nb::object models = nb::getattr(self, "get_models", nb::none());
  if (models.is_none()) return stored;
  for (nb::handle model : models()) {
    for (const char* field : {"training_dataset", "training_labels"}) {
      nb::object state = model.attr(field);
      if (has_id(state, object_id)) return state;
    }
    for (const char* field : {"validation_dataset", "validation_labels"}) {
      for (nb::handle state : model.attr(field)) {
        if (has_id(state, object_id)) return nb::borrow(state);
      }
    }
  }
  return nb::none();
}

}  // namespace pellar::engine::interfaces::py
