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

/// Inside a catch handler of a C slot (a function Python calls through a type's slot, where no
/// C++ exception may pass): the exception in flight as the pending Python error, as
/// `set_python_error` makes it; a MemoryError when even that cannot be made.
void set_slot_error() noexcept;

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

/// Whether `error` is pandas refusing to hash a column's values to count or code them: a
/// `TypeError` for cells such as lists or dicts, a `NotImplementedError` from pyarrow for its
/// nested types (lists and structs), which have no hash kernel.
bool refuses_hashing(const nb::python_error& error);

// Memory running out anywhere in a call: Python's own MemoryError says nothing, nanobind
// answers an object it could not make with a conversion error of its own (the MemoryError
// left pending beneath it) and native code throws `std::bad_alloc`. nanobind's dispatch
// turns its own errors and Python's into Python errors before any exception translator
// sees them, so an entry of the library's catches them itself through these.

/// The sentence of a failed allocation that nothing more precise names.
inline constexpr const char* kOutOfMemory =
    "There was not enough memory for this call (Python or native code could not allocate what it needed).";

/// Inside a catch handler: the exception in flight again, as a MemoryError saying `sentence`
/// when it is a failed allocation (one that already says what ran out keeps its text); any
/// other error unchanged.
[[noreturn]] void rethrow_out_of_memory(const char* sentence);

/// `body()`, its failed allocations leaving as a MemoryError saying `sentence`.
template <typename Body>
decltype(auto) run_out_of_memory_named(const char* sentence, Body&& body) {
  try {
    return body();
  } catch (...) {
    rethrow_out_of_memory(sentence);
  }
}

/// For a C slot that returns with an error set: a pending MemoryError that says nothing
/// says `sentence` instead; any other error is left as it is.
void name_pending_memory_error(const char* sentence);

}  // namespace pellar::common::py
