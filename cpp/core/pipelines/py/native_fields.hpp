#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <string_view>

#include "common/py/nb.hpp"

namespace pellar::core::pipelines::py {

// A native step's or pipeline's settings are C++ members. The class lists them once, in a
// `fields()` table; the binder (`bind_fields` in bindings/core/pipelines/pipeline_binding.hpp)
// shows each one to Python as a read-write attribute of the same name, the pickled state holds
// them beside whatever the instance dictionary holds, and the garbage collector sees them:
//
//   class FitModelStep : public Step {
//    public:
//     nb::object x = nb::none(), y = nb::none(), refit = nb::none();
//     static constexpr auto fields() {
//       return std::array{Field<FitModelStep>{"x", &FitModelStep::x}, ...};
//     }
//   };
//
// Native code reads them as members (`native<FitModelStep>(self).refit`; a constructor, before
// the instance is ready, through `being_set_up<FitModelStep>(self)`); a class derived from
// another listed class starts its table with the base's (`with_fields<Base>(...)`). Members must
// start as None (never a null object): Python may read one before the constructor sets it.

template <class T>
struct Field {
  const char* name;
  nb::object T::* member;
};

/// Whether `T` lists its members in a `fields()` table.
template <class T>
concept HasFields = requires { T::fields(); };

/// Whether `T` also holds Python objects outside its table, which its own `traverse` visits.
template <class T>
concept HasOwnTraverse = requires(const T& value, visitproc visit, void* arg) {
  { value.traverse(visit, arg) } -> std::same_as<int>;
};

/// The table of `Base` followed by `own`, as fields of the derived class `T`.
template <class T, class Base, std::size_t N>
constexpr auto with_fields(const std::array<Field<T>, N>& own) {
  constexpr auto base = Base::fields();
  std::array<Field<T>, base.size() + N> all{};
  std::size_t at = 0;
  for (const auto& field : base) all[at++] = Field<T>{field.name, static_cast<nb::object T::*>(field.member)};
  for (const auto& field : own) all[at++] = field;
  return all;
}

/// The native part of `self`, an instance of `T` or of a class derived from it.
template <class T>
T& native(nb::handle self) {
  if (!nb::inst_ready(self)) {
    throw nb::type_error(
        "This step or pipeline was not set up: the __init__ of a class derived from it must call the base class's "
        "__init__ first.");
  }
  return nb::cast<T&>(self);
}

/// The native part of `self` while its `__init__` builds it (before nanobind marks the instance
/// ready); only a constructor's own code may use it.
template <class T>
T& being_set_up(nb::handle self) {
  return *nb::inst_ptr<T>(self);
}

/// The pickled state of a listed class: the instance dictionary (if any) with the members.
template <HasFields T>
nb::dict state_with_fields(nb::handle self) {
  nb::dict state;
  if (PyObject** dict = _PyObject_GetDictPtr(self.ptr()); dict != nullptr && *dict != nullptr) {
    state = nb::steal<nb::dict>(PyDict_Copy(*dict));
    if (!state.is_valid()) throw nb::python_error();
  }
  const T& value = native<T>(self);
  for (const auto& field : T::fields()) state[field.name] = value.*(field.member);
  return state;
}

/// Puts a pickled state back while `__setstate__` builds the native part: listed members are
/// set directly, anything else goes to the instance dictionary. Returns the entries left for it.
template <HasFields T>
nb::dict restore_fields(nb::handle self, nb::dict state) {
  T& value = being_set_up<T>(self);
  nb::dict rest;
  for (auto [key, item] : state) {
    bool listed = false;
    if (PyUnicode_Check(key.ptr())) {
      const char* name = PyUnicode_AsUTF8(key.ptr());
      if (name == nullptr) throw nb::python_error();
      for (const auto& field : T::fields()) {
        if (std::string_view(field.name) == name) {
          value.*(field.member) = nb::borrow(item);
          listed = true;
          break;
        }
      }
    }
    if (!listed) rest[key] = item;
  }
  return rest;
}

template <HasFields T>
int fields_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_VISIT(*dict);
  if (!nb::inst_ready(self)) return 0;
  const T* value = nb::inst_ptr<T>(self);
  for (const auto& field : T::fields()) Py_VISIT((value->*(field.member)).ptr());
  if constexpr (HasOwnTraverse<T>) return value->traverse(visit, arg);
  return 0;
}

template <HasFields T>
int fields_clear(PyObject* self) {
  if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_CLEAR(*dict);
  if (!nb::inst_ready(self)) return 0;
  T* value = nb::inst_ptr<T>(self);
  for (const auto& field : T::fields()) value->*(field.member) = nb::none();
  if constexpr (HasOwnTraverse<T>) value->clear();
  return 0;
}

/// The collector's slots of a listed class (given when the class is bound).
template <HasFields T>
inline PyType_Slot fields_gc_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&fields_traverse<T>)},
    {Py_tp_clear, reinterpret_cast<void*>(&fields_clear<T>)},
    {0, nullptr},
};

}  // namespace pellar::core::pipelines::py
