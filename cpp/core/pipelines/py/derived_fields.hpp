#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <new>

#include "core/pipelines/py/native_fields.hpp"

namespace pellar::core::pipelines::py {

/// The table of a class derived from `Base`: the base's table first when the base lists its
/// members (so that the collector and the pickled state still see them), then `own`.
template <class T, class Base, std::size_t N>
constexpr auto fields_after(const std::array<Field<T>, N>& own) {
  if constexpr (HasFields<Base>) {
    return with_fields<T, Base>(own);
  } else {
    return own;
  }
}

/// Builds the native part of an instance in place for its `__init__`, and destroys it again
/// when the constructor's body throws: nanobind never destroys an instance whose `__init__`
/// failed, so the members set before the failure would otherwise never be released.
template <class T>
class NativeSetUp {
 public:
  explicit NativeSetUp(T* place) : value_(new (place) T()), exceptions_(std::uncaught_exceptions()) {}
  NativeSetUp(const NativeSetUp&) = delete;
  NativeSetUp& operator=(const NativeSetUp&) = delete;
  ~NativeSetUp() {
    if (std::uncaught_exceptions() > exceptions_) value_->~T();
  }

 private:
  T* value_;
  int exceptions_;
};

}  // namespace pellar::core::pipelines::py
