#pragma once

#include <exception>

#include "common/py/nb.hpp"
#include "common/py/python_errors.hpp"

namespace pellar::engine::daemons::request_handlers::py {

/// Runs `stage`; an ordinary error (not an exit or interrupt) goes to `failed` as a Python
/// exception object and makes the result false.
template <typename Stage, typename Failed>
bool guarded(Stage stage, Failed failed) {
  nb::object error;
  try {
    stage();
    return true;
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_Exception)) throw;
    error = common::py::exception_value(e);
  } catch (const std::exception&) {
    error = common::py::exception_to_python(std::current_exception());
    if (!common::py::is_ordinary_exception(error)) throw;
  }
  failed(error);
  return false;
}

}  // namespace pellar::engine::daemons::request_handlers::py
