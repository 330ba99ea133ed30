#pragma once

// The part the project's casters share (common/py/string_caster.hpp, container_casters.hpp,
// path_caster.hpp): a value whose native copy could not be made is remembered as out of memory
// where nanobind converts it (inside a `noexcept` function, where a throw ends the process)
// and thrown as `std::bad_alloc` where it is taken out.
//
// - A bound function's argument is taken out by the cast operators, which nanobind calls
//   outside any `noexcept`: the call raises MemoryError (the binding's translator gives it
//   its sentence).
// - An item of a container is asked for `can_cast` before it is taken: the item is refused
//   with Python's MemoryError pending, and the container's caster (which reads that refusal
//   as out of memory too) passes it on to its own taker, so a text in a list in an optional
//   still raises MemoryError; `nb::cast` raises the pending error.

#include <Python.h>
#include <nanobind/nanobind.h>

#include <exception>
#include <new>
#include <type_traits>

namespace nanobind::detail {

/// Whether a conversion that failed (Python's own, or an item's caster refusing its item) did so
/// for want of memory, leaving Python's MemoryError pending; the pending error is cleared either way.
inline bool refused_for_memory() noexcept {
  if (PyErr_Occurred() == nullptr) return false;
  const bool memory = PyErr_ExceptionMatches(PyExc_MemoryError) != 0;
  PyErr_Clear();
  return memory;
}

/// Inside a catch handler of a `noexcept` conversion to Python: the exception in flight as the
/// pending Python error, `otherwise` when it is no standard exception.
inline void restore_as_python_error(const char* otherwise) noexcept {
  try {
    throw;
  } catch (python_error& error) {
    error.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, otherwise);
  }
}

/// The base of the caster `Derived` of `Value_`: what nanobind asks of a caster besides its
/// name, its conversion from Python and its conversion of a value to Python.
template <typename Derived, typename Value_>
struct checked_copy_caster {
  using Value = Value_;
  template <typename T_>
  using Cast = movable_cast_t<T_>;

  template <typename T_, enable_if_t<std::is_same_v<std::remove_cv_t<T_>, Value>> = 0>
  static handle from_cpp(T_* src, rv_policy policy, cleanup_list* cleanup) {
    if (src == nullptr) return none().release();
    return Derived::from_cpp(*src, policy, cleanup);
  }

  template <typename T_>
  bool can_cast() const noexcept {
    if (!out_of_memory) return true;
    PyErr_NoMemory();
    return false;
  }

  explicit operator Value*() { return &held(); }
  explicit operator Value&() { return held(); }
  explicit operator Value&&() { return static_cast<Value&&>(held()); }

  Value value;
  bool out_of_memory = false;

 private:
  Value& held() {
    if (out_of_memory) throw std::bad_alloc();
    return value;
  }
};

}  // namespace nanobind::detail
