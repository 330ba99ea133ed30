/*
 * Follows a statsmodels fit from its frame to the object it returns, so that a variable bound to
 * the results names the model's state. `fitting` files the state under the running frame, that
 * frame's return moves it to `results_`, and `name` looks up a variable's value there by address.
 * Names given before the return therefore find nothing.
 */
#include "engine/implementations/scanner/py/fit_results.hpp"

#include <optional>
#include <utility>

#include "common/py/interned_names.hpp"
#include "engine/entities/scanner/py/state.hpp"
#include "engine/implementations/scanner/model_names.hpp"
#include "engine/implementations/scanner/py/code_scanner_result.hpp"
#include "engine/implementations/scanner/py/held_model_data.hpp"

namespace pellar::engine::implementations::scanner::py {

void FitResults::fitting(PyFrameObject* frame, nb::handle model, const CodeScannerResult& store) {
  if (!is_statsmodels_model(model)) return;
  nb::object id = nb::steal(PyLong_FromVoidPtr(model.ptr()));
  nb::object state = store.first_of_kind_by_object_id(id, StateKind::kModel);
  // Replaces any entry left by an earlier frame at the same address.
  if (!state.is_none()) fits_.insert_or_assign(frame, std::move(state));
}

void FitResults::returned_from_fit(PyFrameObject* frame, nb::handle value) {
  auto found = fits_.find(frame);
  if (found == fits_.end()) return;
  nb::object state = std::move(found->second);  // released after the erase, not inside it
  fits_.erase(found);
  // A fit that raised returns nothing; its results are those that keep the model fitted.
  if (value.is_none()) return;
  nb::object made_by = nb::getattr(value, "model", nb::none());
  // Compared by identity: results whose `model` is another object, even an equal copy, are not
  // linked.
  if (made_by.ptr() != engine::entities::scanner::py::as_state(state)->value().ptr()) return;
  results_.insert_or_assign(value.ptr(), Held{nb::borrow(value), std::move(state)});
}

void FitResults::name(nb::handle name, nb::handle value) {
  auto found = results_.find(value.ptr());
  if (found == results_.end()) return;
  nb::handle model = found->second.model;
  engine::entities::scanner::py::State* s = engine::entities::scanner::py::as_state(model);
  // The name joins the set even when the state's main name stays as it is.
  common::py::add_item(s->names_set(), name);
  // Empty while the state has no name; a name not set through this record counts as the model's
  // own.
  std::optional<ModelBinding> current;
  if (named_by_results_.count(model.ptr()) != 0) {
    current = ModelBinding::kFitResults;
  } else if (!s->state_name.is_none()) {
    current = ModelBinding::kModel;
  }
  if (!names_model(current, ModelBinding::kFitResults)) return;
  s->state_name = nb::borrow(name);
  named_by_results_.insert(model.ptr());
}

void FitResults::name_all(nb::handle locals) {
  // The items come as a separate list, so naming does not iterate over the mapping itself.
  nb::object items = nb::steal(PyMapping_Items(locals.ptr()));
  if (!items.is_valid()) throw nb::python_error();
  for (nb::handle item : items) name(item[0], item[1]);
}

int FitResults::traverse(visitproc visit, void* arg) const {
  for (const auto& [frame, state] : fits_) Py_VISIT(state.ptr());
  for (const auto& [id, held] : results_) {
    Py_VISIT(held.results.ptr());
    Py_VISIT(held.model.ptr());
  }
  return 0;
}

void FitResults::clear() {
  // Taken out before they go: what they release may run code that reaches this record.
  auto fits = std::exchange(fits_, {});
  auto results = std::exchange(results_, {});
  // Holds bare addresses, which must not outlive the states released when this function ends.
  named_by_results_.clear();
}

}  // namespace pellar::engine::implementations::scanner::py
