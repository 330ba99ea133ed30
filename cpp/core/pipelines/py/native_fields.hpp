#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <exception>
#include <new>
#include <string_view>
#include <type_traits>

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
// another listed class starts its table with the base's (`with_fields<T, Base>(...)`); a table
// of its own fields only is completed with the base's where the binder knows the base. Members
// must start as None (never a null object): Python may read one before the constructor sets it.
//
// Pipelines: the base `Pipeline` lists its own state (name, steps, store, model, ...), shown
// through properties of its own that a subclass may set before the base constructor runs; a
// derived pipeline class lists only what it adds (`with_fields<T, Pipeline>(...)` or a table of
// its own), binds with `native_class<T, Pipeline>` and `restorable_pipeline`, and reads the base
// state as `native<T>(self).store` or, for any pipeline it is handed, `store_of(pipeline)`.

template <class T>
struct Field {
  const char* name;
  nb::object T::* member;
};

/// Whether `T` lists its members in a `fields()` table.
template <class T>
concept HasFields = requires { T::fields(); };

/// Whether `T` also keeps members that a run sets later and that are absent (not None) until
/// then: `T` writes them into its pickled state and takes them back from it itself.
template <class T>
concept HasLateMembers = requires(T& value, const char* name, nb::handle item, nb::dict& state) {
  { value.take_late_member(name, item) } -> std::same_as<bool>;
  value.save_late_members(state);
};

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

/// Whether `Base` lists a field of this name.
template <class Base>
constexpr bool listed_by(std::string_view name) {
  if constexpr (HasFields<Base>) {
    for (const auto& field : Base::fields()) {
      if (name == field.name) return true;
    }
  }
  return false;
}

/// Whether every field of `T`'s table that bears a name `Base` lists is the base's own member
/// (a derived class that declared a member of that name again would hold a second value).
template <class T, class Base>
constexpr bool keeps_base_members() {
  if constexpr (HasFields<Base>) {
    for (const auto& field : T::fields()) {
      for (const auto& base : Base::fields()) {
        if (std::string_view(field.name) != base.name) continue;
        if (static_cast<nb::object T::*>(field.member) != static_cast<nb::object T::*>(base.member)) return false;
      }
    }
  }
  return true;
}

/// Calls `visit(name, member)` for every field of `T`, a class bound with the base `Base`
/// (void for none): the base's fields, then those of `T`'s table that the base does not list.
/// A table that leaves out its base's fields is thus as complete as one made by `with_fields`.
/// Fields listed by `Skip` are passed over.
template <class T, class Base = void, class Skip = void, class Visit>
void for_each_field(T& value, Visit&& visit) {
  if constexpr (HasFields<Base>) {
    for (const auto& field : Base::fields()) {
      if (!listed_by<Skip>(field.name)) visit(field.name, static_cast<Base&>(value).*(field.member));
    }
  }
  for (const auto& field : T::fields()) {
    if (!listed_by<Base>(field.name) && !listed_by<Skip>(field.name)) visit(field.name, value.*(field.member));
  }
}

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

/// Builds the native part of an instance in place for its `__init__` and, when the rest of the
/// constructor throws, destroys it again: nanobind never destroys an instance whose `__init__`
/// failed before it was marked ready, so the members set until then would never be released.
/// (An instance already marked ready, as `Pipeline::initialize` does, is left to nanobind.)
template <class T>
class NativeSetUp {
 public:
  explicit NativeSetUp(nb::pointer_and_handle<T> self) : self_(self), exceptions_(std::uncaught_exceptions()) {
    new (self_.p) T();
  }
  NativeSetUp(const NativeSetUp&) = delete;
  NativeSetUp& operator=(const NativeSetUp&) = delete;
  ~NativeSetUp() {
    if (std::uncaught_exceptions() > exceptions_ && !nb::inst_ready(self_.h)) self_.p->~T();
  }

 private:
  nb::pointer_and_handle<T> self_;
  int exceptions_;
};

/// The same as a call: builds the native part, then runs `init` (given the new object, or
/// nothing), under the guard.
template <class T, class Init>
void construct_native(nb::pointer_and_handle<T> self, Init&& init) {
  const NativeSetUp<T> set_up(self);
  if constexpr (std::is_invocable_v<Init&, T&>) {
    init(*self.p);
  } else {
    init();
  }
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
template <HasFields T, class Base = void>
nb::dict state_with_fields(nb::handle self) {
  nb::dict state;
  if (PyObject** dict = _PyObject_GetDictPtr(self.ptr()); dict != nullptr && *dict != nullptr) {
    state = nb::steal<nb::dict>(PyDict_Copy(*dict));
    if (!state.is_valid()) throw nb::python_error();
  }
  T& value = native<T>(self);
  for_each_field<T, Base>(value, [&](const char* name, nb::object& member) { state[name] = member; });
  if constexpr (HasLateMembers<T>) value.save_late_members(state);
  return state;
}

/// Puts the entries of a pickled state that are no member back into the instance dictionary,
/// as unpickling does for a plain Python object (`inst.__dict__.update(state)`).
inline void restore_instance_dict(nb::handle self, nb::handle entries) {
  if (nb::len(entries) == 0) return;
  nb::object dict = nb::steal(PyObject_GenericGetDict(self.ptr(), nullptr));
  if (!dict.is_valid() || PyDict_Update(dict.ptr(), entries.ptr()) != 0) throw nb::python_error();
}

/// Puts a pickled state back while `__setstate__` builds the native part: listed members are
/// set directly (those `Skip` lists are left to the caller), anything else goes to the instance
/// dictionary. Returns the entries left for it.
template <HasFields T, class Base = void, class Skip = void>
nb::dict restore_fields(nb::handle self, nb::dict state) {
  T& value = being_set_up<T>(self);
  nb::dict rest;
  for (auto [key, item] : state) {
    bool listed = false;
    if (PyUnicode_Check(key.ptr())) {
      const char* name = PyUnicode_AsUTF8(key.ptr());
      if (name == nullptr) throw nb::python_error();
      for_each_field<T, Base, Skip>(value, [&](const char* field, nb::object& member) {
        if (!listed && std::string_view(field) == name) {
          member = nb::borrow(item);
          listed = true;
        }
      });
      if constexpr (HasLateMembers<T>) {
        if (!listed) listed = value.take_late_member(name, item);
      }
    }
    if (!listed) rest[key] = item;
  }
  return rest;
}

template <HasFields T, class Base = void>
int fields_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_VISIT(*dict);
  if (!nb::inst_ready(self)) return 0;
  T* value = nb::inst_ptr<T>(self);
  int result = 0;
  for_each_field<T, Base>(*value, [&](const char*, nb::object& member) {
    if (result == 0 && member.is_valid()) result = visit(member.ptr(), arg);
  });
  if (result != 0) return result;
  if constexpr (HasOwnTraverse<T>) return value->traverse(visit, arg);
  return 0;
}

template <HasFields T, class Base = void>
int fields_clear(PyObject* self) {
  if (PyObject** dict = _PyObject_GetDictPtr(self)) Py_CLEAR(*dict);
  if (!nb::inst_ready(self)) return 0;
  T* value = nb::inst_ptr<T>(self);
  for_each_field<T, Base>(*value, [](const char*, nb::object& member) { member = nb::none(); });
  if constexpr (HasOwnTraverse<T>) value->clear();
  return 0;
}

/// The collector's slots of a listed class (given when the class is bound).
template <HasFields T, class Base = void>
inline PyType_Slot fields_gc_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&fields_traverse<T, Base>)},
    {Py_tp_clear, reinterpret_cast<void*>(&fields_clear<T, Base>)},
    {0, nullptr},
};

}  // namespace pellar::core::pipelines::py
