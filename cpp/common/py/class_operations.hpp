#pragma once

#include <utility>

#include "common/py/import_cache.hpp"
#include "common/py/keyword_checked.hpp"
#include "common/py/nb.hpp"

namespace pellar::common::py {

// Class-level operations of a bound class: nanobind binds instance and static methods; an
// operation that must see the class it is invoked on (so that a subclass or a patched class
// answers with its own members) is Python's `classmethod` over a function declared with
// nanobind, its first parameter the class. Its signature is the `nb::arg` declaration.

/// `classmethod(function)`, stored in `cls` under the function's name; a native function
/// refuses a misspelt keyword with the ones it takes (`keyword_checked`), also when `cls`
/// is not one the module holds.
inline void def_class_operation(nb::handle cls, const char* name, nb::object function) {
  nb::setattr(cls, name, cached_module("builtins").attr("classmethod")(keyword_checked(std::move(function))));
}

/// A class operation of `cls` made of `f` with nanobind's `extra` (names, defaults, docs).
/// The function is made without a scope: nanobind would take the operation a base class
/// already holds under that name for an overload chain.
template <class Func, class... Extra>
void def_class_operation(nb::handle cls, const char* name, Func&& f, const Extra&... extra) {
  def_class_operation(cls, name, nb::cpp_function(std::forward<Func>(f), nb::name(name), extra...));
}

/// A static operation of `cls` (what `nb::class_::def_static` declares), for a class given
/// as a handle.
template <class Func, class... Extra>
void def_static_operation(nb::handle cls, const char* name, Func&& f, const Extra&... extra) {
  nb::cpp_function_def(std::forward<Func>(f), nb::scope(cls), nb::name(name), extra...);
}

}  // namespace pellar::common::py
