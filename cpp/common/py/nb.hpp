#pragma once

// The nanobind headers that the Python-facing layer uses, in one place.
#include <nanobind/nanobind.h>

#include <exception>
#include <new>
#include <type_traits>
#include <utility>

#include "common/py/string_caster.hpp"

namespace nanobind::detail {
// An attribute or item accessor (`obj.attr("x")`, `obj["k"]`) is looked up only when it is
// converted, and nanobind's own conversion of one (as a call's argument, a keyword value, a
// tuple's or list's item or a bound function's result) is `noexcept`: a failing look-up there
// would end the process. This conversion reports the failure as the Python error it is (the
// call that takes the value then raises it).
template <typename Impl>
struct type_caster<accessor<Impl>,
                   enable_if_t<std::is_base_of_v<api_tag, accessor<Impl>> && !accessor<Impl>::nb_typed>> {
  static constexpr auto Name = const_name("object");
  template <typename T>
  using Cast = accessor<Impl>;

  static handle from_cpp(const accessor<Impl>& src, rv_policy, cleanup_list*) noexcept {
    try {
      return handle(src.ptr()).inc_ref();
    } catch (...) {
      restore_as_python_error("An attribute or item could not be read.");
    }
    return handle();
  }
};

// A method called by a literal name (`value.attr("name")(...)`): nanobind makes the name's
// text for the call and uses it without looking whether it came, so a failed allocation just
// there ended the process. Here the text is checked (its failure is the Python error it is)
// and the call is nanobind's own call of the attribute named by that text.
template <>
template <rv_policy policy, typename... Args>
object api<accessor<str_attr>>::operator()(Args&&... args) const {
  object name = derived().key();
  if (!name.is_valid()) raise_python_error();
  return accessor<obj_attr>(derived().base(), handle(name)).template operator()<policy>(std::forward<Args>(args)...);
}
}  // namespace nanobind::detail

namespace pellar {
namespace nb = nanobind;

namespace common::py {
/// `value in sequence`, with Python's equality.
inline bool sequence_contains(nb::handle sequence, nb::handle value) {
  const int found = PySequence_Contains(sequence.ptr(), value.ptr());
  if (found < 0) throw nb::python_error();
  return found == 1;
}

/// `str(value)`, whatever the value's kind (a plain `nb::str(...)` of an attribute
/// accessor or of an object would only borrow it).
inline nb::str to_str(nb::handle value) { return nb::str(value); }
}  // namespace common::py
}  // namespace pellar
