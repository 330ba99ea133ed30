#pragma once

#include <exception>
#include <string>

#include "common/errors.hpp"
#include "common/py/nb.hpp"

namespace pellar::common::py {

// One table from native error kinds to Python exception types, used both by the
// binding's exception translator and by native code that catches errors and reports
// them (the daemon's loop), so that both see the same type names and messages.

/// Records the Python type that `kind` becomes; the type must outlive the module.
void register_python_error_type(ErrorKind kind, nb::handle type);

/// The Python type of `kind` (a builtin until a named type is registered).
nb::handle python_error_type(ErrorKind kind);

/// The Python exception object for any exception in flight: a Python error as it is,
/// a native error as the type of its kind.
nb::object exception_to_python(const std::exception_ptr& error);

/// The exception object of a Python error, with its traceback: on this interpreter an error
/// raised by C code may travel as its type and arguments only (a tuple, a text, nothing),
/// and this makes the instance that Python code would have caught.
nb::object exception_value(const nb::python_error& error);

/// Sets the Python error indicator from a native exception.
void set_python_error(const std::exception_ptr& error);

/// The class name of a Python exception object (`type(e).__name__`).
std::string exception_type_name(nb::handle exception);

/// `str(e)` of a Python exception object.
std::string exception_text(nb::handle exception);

/// True for an instance of `Exception`, the errors a loop may survive (not exits or interrupts).
bool is_ordinary_exception(nb::handle exception);

}  // namespace pellar::common::py
