#include <filesystem>
#include <new>

#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/python_errors.hpp"

namespace pellar::bindings::errors_bind {

namespace {

// nanobind's "conversion error" (or its cast error) when Python could not make an object leaves
// the MemoryError that says why pending: that is the error the caller gets, with a sentence.
bool memory_error_pending() {
  if (PyErr_Occurred() == nullptr || !PyErr_ExceptionMatches(PyExc_MemoryError)) return false;
  PyErr_Clear();
  PyErr_SetString(PyExc_MemoryError, "There was not enough memory for this call (a Python object could not be made).");
  return true;
}

}  // namespace

void bind_errors(nb::module_&) {
  // Native errors become the Python types of their kinds (common/py/python_errors);
  // Python errors and nanobind's builtin errors pass through nanobind's own translator.
  nb::register_exception_translator([](const std::exception_ptr& error, void*) {
    try {
      std::rethrow_exception(error);
    } catch (const common::Error&) {
      common::py::set_python_error(error);
    } catch (const std::filesystem::filesystem_error&) {
      common::py::set_python_error(error);
    } catch (const std::bad_alloc&) {
      // A failed allocation is the user's MemoryError, whichever native call made it.
      PyErr_SetString(PyExc_MemoryError, "There was not enough memory for this call (a native allocation failed).");
    } catch (const nb::builtin_exception&) {
      if (!memory_error_pending()) throw;
    } catch (const nb::cast_error&) {
      if (memory_error_pending()) return;
      // nanobind's own conversions fail without saying which value: the sentence says what happened.
      PyErr_SetString(PyExc_TypeError, "A value given to this call, or read by it, is not of a type it can take.");
    }
  });
}

}  // namespace pellar::bindings::errors_bind
