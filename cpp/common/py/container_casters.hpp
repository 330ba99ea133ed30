#pragma once

// A Python sequence read as a `std::vector` and a value or None read as a `std::optional`:
// the one caster of each in the Python-facing layer, in place of nanobind's
// <nanobind/stl/vector.h> and <nanobind/stl/optional.h>.
//
// nanobind's own take each item inside their `noexcept` conversion: a vector that the memory
// left could not grow to the sequence's length ended the process, and an item refused for want
// of memory (a text too large to copy) made the call a TypeError of mismatched arguments. Here
// both are out of memory (common/py/checked_copy.hpp): the call raises MemoryError, and a
// container holding the container passes it on. Python values are made as nanobind makes them.

#include <nanobind/nanobind.h>
#include <nanobind/stl/detail/nb_list.h>
#include <nanobind/stl/detail/nb_optional.h>

#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "common/py/checked_copy.hpp"

namespace nanobind::detail {

template <typename Type, typename Alloc>
struct type_caster<std::vector<Type, Alloc>>
    : checked_copy_caster<type_caster<std::vector<Type, Alloc>>, std::vector<Type, Alloc>> {
  using Value = std::vector<Type, Alloc>;
  using checked_copy_caster<type_caster, Value>::from_cpp;
  using Caster = make_caster<Type>;
  static constexpr auto Name = list_caster<Value, Type>::Name;

  bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) noexcept {
    this->out_of_memory = false;
    this->value.clear();
    std::size_t size = 0;
    PyObject* temp = nullptr;
    PyObject** items = seq_get(src.ptr(), &size, &temp);
    bool success = items != nullptr;
    try {
      if (success) this->value.reserve(size);
      Caster caster;
      flags = flags_for_local_caster<Type>(flags);
      for (std::size_t i = 0; success && i < size; ++i) {
        if (!caster.from_python(items[i], flags, cleanup) || !caster.template can_cast<Type>()) {
          this->out_of_memory = refused_for_memory();
          success = false;
        } else {
          this->value.push_back(caster.operator cast_t<Type>());
        }
      }
    } catch (const std::bad_alloc&) {
      this->out_of_memory = true;
    } catch (...) {
      // An item's own copy failed otherwise: the item is refused.
      success = false;
    }
    Py_XDECREF(temp);
    return success || this->out_of_memory;
  }

  template <typename T_>
  static handle from_cpp(T_&& src, rv_policy policy, cleanup_list* cleanup) {
    return list_caster<Value, Type>::from_cpp(std::forward<T_>(src), policy, cleanup);
  }
};

template <typename T>
struct remove_opt_mono<std::optional<T>> : remove_opt_mono<T> {};

template <typename T>
struct has_arg_defaults<std::optional<T>> : std::true_type {};

template <>
struct type_caster<std::nullopt_t> : none_caster<std::nullopt_t> {};

template <typename T>
struct type_caster<std::optional<T>> : checked_copy_caster<type_caster<std::optional<T>>, std::optional<T>> {
  using Value = std::optional<T>;
  using checked_copy_caster<type_caster, Value>::from_cpp;
  using Caster = make_caster<T>;
  static constexpr auto Name = optional_caster<Value>::Name;

  bool from_python(handle src, uint8_t flags, cleanup_list* cleanup) noexcept {
    this->out_of_memory = false;
    this->value.reset();
    if (src.is_none()) return true;
    Caster caster;
    if (!caster.from_python(src, flags_for_local_caster<T>(flags), cleanup) || !caster.template can_cast<T>()) {
      this->out_of_memory = refused_for_memory();
      return this->out_of_memory;
    }
    try {
      this->value.emplace(caster.operator cast_t<T>());
    } catch (const std::bad_alloc&) {
      this->out_of_memory = true;
    } catch (...) {
      return false;
    }
    return true;
  }

  template <typename T_>
  static handle from_cpp(T_&& value, rv_policy policy, cleanup_list* cleanup) noexcept {
    return optional_caster<Value>::from_cpp(std::forward<T_>(value), policy, cleanup);
  }
};

}  // namespace nanobind::detail
