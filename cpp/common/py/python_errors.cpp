/*
 * Turns C++ exceptions into Python ones and inspects or rewords Python errors. exception_to_python
 * rethrows the captured exception to find its type, then builds the Python object; for the
 * library's own errors the type comes from a table filled by register_python_error_type, with a
 * builtin as fallback. set_python_error makes that object the pending error, and set_slot_error
 * does so where nothing may be thrown. Other functions read an exception's name and text, or give
 * a wordless MemoryError a sentence. Python objects are touched throughout, so the caller must
 * hold the interpreter lock.
 */
#include "common/py/python_errors.hpp"

#include "common/py/text_codec.hpp"

#include <array>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "common/py/container_casters.hpp"

#include "common/record_validation_error.hpp"

namespace pellar::common::py {
namespace {

// Borrowed pointers, indexed by the kind's number. Static storage starts them as null, which means
// that no type is registered for the kind.
std::array<PyObject*, static_cast<std::size_t>(ErrorKind::kCount)> registered_types{};

// A kind without a case here becomes plain Exception, so a new kind that callers should catch as a
// narrower builtin needs its own case.
PyObject* builtin_type(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kInvalidArgument:
    case ErrorKind::kProtocolError:
    case ErrorKind::kMigrationVersionError:
    case ErrorKind::kValidationError:
    case ErrorKind::kRecordValidationError:
      return PyExc_ValueError;
    case ErrorKind::kNotFound:
      return PyExc_KeyError;
    case ErrorKind::kTypeMismatch:
      return PyExc_TypeError;
    case ErrorKind::kIoError:
    case ErrorKind::kZmqError:
    case ErrorKind::kHttpError:
      return PyExc_OSError;
    case ErrorKind::kNotSupported:
      return PyExc_NotImplementedError;
    default:
      return PyExc_Exception;
  }
}

PyObject* builtin_type(nb::exception_type type) {
  switch (type) {
    case nb::exception_type::stop_iteration:
      return PyExc_StopIteration;
    case nb::exception_type::index_error:
      return PyExc_IndexError;
    case nb::exception_type::key_error:
      return PyExc_KeyError;
    case nb::exception_type::value_error:
      return PyExc_ValueError;
    case nb::exception_type::type_error:
      return PyExc_TypeError;
    case nb::exception_type::buffer_error:
      return PyExc_BufferError;
    case nb::exception_type::import_error:
      return PyExc_ImportError;
    case nb::exception_type::attribute_error:
      return PyExc_AttributeError;
    default:
      return PyExc_RuntimeError;
  }
}

nb::object make(PyObject* type, const char* message) {
  // An empty message calls the type without arguments, so `args` is () and not a tuple holding an
  // empty text.
  nb::object exception = message[0] == '\0' ? nb::borrow(type)() : nb::borrow(type)(nb::str(message));
  return exception;
}

// A record's validation error also carries its title and, per failing field, a mapping
// {"loc": (path...), "msg": text}, so callers can tell fields apart without parsing text.
nb::object make_record_error(const RecordValidationError& e) {
  nb::object exception = make(python_error_type(e.kind()).ptr(), e.what());
  nb::list errors;
  for (const ValidationIssue& issue : e.issues()) {
    nb::dict entry;
    entry["loc"] = nb::tuple(nb::cast(issue.loc));
    entry["msg"] = issue.message;
    errors.append(entry);
  }
  // These are set on the instance, so a type registered for this kind must accept new attributes,
  // as ValueError does.
  exception.attr("errors") = errors;
  exception.attr("title") = e.title();
  return exception;
}

}  // namespace

void register_python_error_type(ErrorKind kind, nb::handle type) {
  registered_types[static_cast<std::size_t>(kind)] = type.ptr();
}

nb::handle python_error_type(ErrorKind kind) {
  PyObject* type = registered_types[static_cast<std::size_t>(kind)];
  return type != nullptr ? type : builtin_type(kind);
}

nb::object exception_value(const nb::python_error& error) {
  PyObject* type = error.type().ptr();
  PyObject* value = error.value().ptr();
  PyObject* traceback = error.traceback().release().ptr();
  // PyErr_NormalizeException works on owned references and may replace all three. The type and
  // value were borrowed and need their own count; the traceback already came owned through
  // release().
  Py_XINCREF(type);
  Py_XINCREF(value);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value == nullptr) {
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return nb::none();
  }
  if (traceback != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return nb::steal(value);
}

// Handlers are tried from top to bottom, so a specific type must stand above its base: bad_alloc
// placed below std::exception would become a RuntimeError. An exception that does not derive from
// std::exception matches no handler and leaves this function.
nb::object exception_to_python(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (nb::python_error& e) {
    return exception_value(e);
  } catch (const RecordValidationError& e) {
    return make_record_error(e);
  } catch (const Error& e) {
    return make(python_error_type(e.kind()).ptr(), e.what());
  } catch (const nb::builtin_exception& e) {
    return make(builtin_type(e.type()), e.what());
  } catch (const std::filesystem::filesystem_error& e) {
    // Called with a number, a text and a path, OSError picks its own subclass: code 2 (no such
    // file) gives FileNotFoundError.
    return nb::borrow(PyExc_OSError)(e.code().value(), nb::str(e.code().message().c_str()), nb::str(e.path1().c_str()));
  } catch (const std::bad_alloc&) {
    return make(PyExc_MemoryError, "There was not enough memory for this call (a native allocation failed).");
  } catch (const std::invalid_argument& e) {
    return make(PyExc_ValueError, e.what());
  } catch (const std::domain_error& e) {
    return make(PyExc_ValueError, e.what());
  } catch (const std::out_of_range& e) {
    return make(PyExc_IndexError, e.what());
  } catch (const std::overflow_error& e) {
    return make(PyExc_OverflowError, e.what());
  } catch (const std::exception& e) {
    return make(PyExc_RuntimeError, e.what());
  }
}

void set_python_error(const std::exception_ptr& error) {
  nb::object exception = exception_to_python(error);
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
}

// The conversion may itself throw, and an exception leaving a noexcept function ends the process,
// so this second set of handlers ends in one that catches everything, including what
// exception_to_python lets through.
void set_slot_error() noexcept {
  try {
    set_python_error(std::current_exception());
  } catch (nb::python_error& error) {
    error.restore();
  } catch (const std::bad_alloc&) {
    // The exception's own object could not be made.
    PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "A native error of no known kind stopped this operation.");
  }
}

std::string exception_type_name(nb::handle exception) {
  // The type's own C name without its module, as `__name__` gives it for built-in and
  // Python-defined classes alike.
  const std::string name = Py_TYPE(exception.ptr())->tp_name;
  // In "pkg.mod.Name" the last dot is at 7, so the text from 8 on, "Name", is returned.
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string exception_text(nb::handle exception) {
  // Whatever the exception holds, its text can be written: a failing __str__ gives its
  // representation, and lone surrogates become escapes.
  nb::object text = nb::steal(PyObject_Str(exception.ptr()));
  if (!text.is_valid()) {
    // The failed call left its error pending, and it must be cleared before more Python code runs.
    PyErr_Clear();
    text = nb::steal(PyObject_Repr(exception.ptr()));
    if (!text.is_valid()) {
      PyErr_Clear();
      return std::string("<") + Py_TYPE(exception.ptr())->tp_name + " object>";
    }
  }
  return printable_utf8(text);
}

namespace {

// Whether a MemoryError says nothing (Python raises its own with no arguments).
bool says_nothing(nb::handle value) {
  // A missing value, or one that is not an exception instance, counts as saying nothing.
  if (!value.is_valid() || !PyExceptionInstance_Check(value.ptr())) return true;
  PyObject* arguments = reinterpret_cast<PyBaseExceptionObject*>(value.ptr())->args;
  return arguments == nullptr || PyTuple_GET_SIZE(arguments) == 0;
}

[[noreturn]] void throw_memory_error(const char* sentence) {
  PyErr_SetString(PyExc_MemoryError, sentence);
  // The python_error constructor takes over the pending error, so the error has to be set first.
  throw nb::python_error();
}

}  // namespace

void rethrow_out_of_memory(const char* sentence) {
  try {
    throw;
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_MemoryError) || !says_nothing(error.value())) throw;
    // The original error becomes the cause of the new one, so its traceback is still shown.
    nb::raise_from(error, PyExc_MemoryError, "%s", sentence);
  } catch (const std::bad_alloc&) {
    throw_memory_error(sentence);
  } catch (const std::exception&) {
    // A conversion error counts as memory running out only when a MemoryError is pending beneath
    // it; otherwise it goes on unchanged.
    if (PyErr_Occurred() == nullptr || !PyErr_ExceptionMatches(PyExc_MemoryError)) throw;
    PyErr_Clear();
    throw_memory_error(sentence);
  }
}

void name_pending_memory_error(const char* sentence) {
  if (PyErr_Occurred() == nullptr || !PyErr_ExceptionMatches(PyExc_MemoryError)) return;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  // Read before PyErr_Restore, which takes the three references back; after it, `value` may no
  // longer be used here.
  const bool bare = says_nothing(nb::handle(value));
  PyErr_Restore(type, value, traceback);
  if (!bare) return;
  PyErr_Clear();
  PyErr_SetString(PyExc_MemoryError, sentence);
}

// PyObject_IsInstance gives -1 when the check itself fails, and comparing with 1 makes that a no.
bool is_ordinary_exception(nb::handle exception) { return PyObject_IsInstance(exception.ptr(), PyExc_Exception) == 1; }

bool refuses_hashing(const nb::python_error& error) {
  return error.matches(PyExc_TypeError) || error.matches(PyExc_NotImplementedError);
}

}  // namespace pellar::common::py
