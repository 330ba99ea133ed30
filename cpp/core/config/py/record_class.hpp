#pragma once

#include "common/py/container_casters.hpp"

#include <cstddef>
#include <cstdint>
#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "core/config/py/records.hpp"

namespace pellar::core::config::py {

// A record class bound over a native struct with typed members. The struct `T` names its
// fields in declaration order, `static constexpr auto members = std::tuple{&T::a, &T::b}`,
// and how many of the first ones are required, `static constexpr std::size_t required`;
// it may give `static void finish(T&)`, which completes a new record (values made per
// record) and checks it, as a data class's `__post_init__` does. `bind_record` gives the
// class the data-class protocol (`records.hpp`), a native constructor taking the fields by
// position or name (its nanobind signature is the class's), pickling and copies by field
// values, and for a frozen record the refusal of assignment and hashing by field values.

template <class T, std::size_t I>
using record_member_t = std::remove_cvref_t<decltype(std::declval<T&>().*std::get<I>(T::members))>;

template <class T>
inline constexpr std::size_t record_size = std::tuple_size_v<decltype(T::members)>;

/// The field values in declaration order.
template <class T>
nb::tuple record_state(const T& record) {
  return std::apply([&](auto... member) { return nb::make_tuple(record.*member...); }, T::members);
}

/// A record of the field values `state` (a tuple in declaration order), completed.
template <class T>
T record_from_state(nb::handle state) {
  if (!PyTuple_Check(state.ptr()) || static_cast<std::size_t>(PyTuple_GET_SIZE(state.ptr())) != record_size<T>) {
    throw nb::type_error("a record's state is the tuple of its field values");
  }
  T record;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((record.*std::get<I>(T::members) = nb::cast<record_member_t<T, I>>(nb::handle(PyTuple_GET_ITEM(state.ptr(), I)))),
     ...);
  }(std::make_index_sequence<record_size<T>>{});
  if constexpr (requires(T& r) { T::finish(r); }) T::finish(record);
  return record;
}

namespace detail {

// Members holding a Python reference that the collector visits: objects, and wrappers that
// give the one reference they hold as `ptr()` and drop what they hold with `reset()`.
template <class M>
inline constexpr bool holds_object = requires(M& member) {
  { member.ptr() } -> std::convertible_to<PyObject*>;
  member.reset();
};

template <class M>
inline constexpr bool is_optional = false;
template <class V>
inline constexpr bool is_optional<std::optional<V>> = true;

template <class M>
inline constexpr bool takes_none = holds_object<M> || is_optional<M>;

// A required field that holds any object, which a call leaving it out fills with
// `record_left_out()`.
template <class T, std::size_t I>
inline constexpr bool marks_left_out = I < T::required && std::is_same_v<record_member_t<T, I>, nb::object>;

template <class T>
int record_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (!nb::inst_ready(self)) return 0;
  const T& record = *nb::inst_ptr<T>(self);
  int result = 0;
  std::apply(
      [&](auto... member) {
        (
            [&] {
              if constexpr (holds_object<std::remove_cvref_t<decltype(record.*member)>>) {
                PyObject* held = (record.*member).ptr();
                if (result == 0 && held != nullptr) result = visit(held, arg);
              }
            }(),
            ...);
      },
      T::members);
  return result;
}

template <class T>
int record_clear(PyObject* self) {
  if (!nb::inst_ready(self)) return 0;
  T& record = *nb::inst_ptr<T>(self);
  std::apply(
      [&](auto... member) {
        (
            [&] {
              if constexpr (holds_object<std::remove_cvref_t<decltype(record.*member)>>) (record.*member).reset();
            }(),
            ...);
      },
      T::members);
  return 0;
}

template <class T>
inline PyType_Slot record_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(&record_traverse<T>)},
    {Py_tp_clear, reinterpret_cast<void*>(&record_clear<T>)},
    {0, nullptr},
};

template <class T, std::size_t I>
auto record_arg(const std::vector<RecordField>& fields) {
  nb::arg arg(fields[I].name.c_str());
  if constexpr (takes_none<record_member_t<T, I>>) arg.none();
  if constexpr (marks_left_out<T, I>) {
    // A required field left out arrives as the signature's own "no default" marker, which
    // keeps it shown as required, to be refused with a sentence naming it.
    return nb::arg_v(arg, nb::borrow(record_left_out()));
  } else if constexpr (I < T::required) {
    return arg;
  } else {
    // A field made per record (a new list) is left out as the data classes' factory marker,
    // which the signature shows as `<factory>` and `T::finish` replaces.
    nb::object value = fields[I].list_factory ? record_factory_default() : fields[I].default_value;
    return nb::arg_v(arg, std::move(value));
  }
}

// The names the constructor of the record class bound over `T` binds a call by, kept for the
// refusal of a call it does not take.
template <class T>
RecordCall& record_call_of() {
  static auto* call = new RecordCall();
  return *call;
}

// The names of the required fields a new record was not given.
template <class T, std::size_t... I>
std::vector<std::string> left_out(const T& record, std::index_sequence<I...>) {
  std::vector<std::string> missing;
  (
      [&] {
        if constexpr (marks_left_out<T, I>) {
          if ((record.*std::get<I>(T::members)).is(record_left_out())) missing.push_back(record_call_of<T>().fields[I]);
        }
      }(),
      ...);
  return missing;
}

// A new record of the fields given, completed, in the instance `self`; one left without a
// required field is refused with a sentence naming it.
template <class T, std::size_t... I>
void construct(T* self, T record, std::index_sequence<I...> fields) {
  std::vector<std::string> missing = left_out(record, fields);
  if (!missing.empty()) {
    const RecordCall& call = record_call_of<T>();
    throw nb::type_error(missing_fields_refusal(call.name, missing, call.fields).c_str());
  }
  if constexpr (requires(T& r) { T::finish(r); }) T::finish(record);
  new (self) T(std::move(record));
}

// The field `I` of `record` set to `value`, converted as the typed constructor converts it;
// a value it cannot take is refused with a sentence naming the field.
template <class T, std::size_t I>
void assign_field(T& record, nb::handle value) {
  using M = record_member_t<T, I>;
  M& field = record.*std::get<I>(T::members);
  if constexpr (std::is_base_of_v<nb::handle, M>) {
    // A wrapper of one Python type (a list, a callable) holds None where the field takes it.
    if (value.is_none()) {
      field = nb::borrow<M>(value);
      return;
    }
  }
  if (!nb::try_cast<M>(value, field)) throw nb::type_error(field_value_refusal(record_call_of<T>(), I, value).c_str());
}

template <class T, std::size_t... I>
void def_record_init(nb::class_<T>& cls, const std::vector<RecordField>& fields, std::index_sequence<I...>) {
  record_call_of<T>() = record_call(nb::cast<std::string>(nb::getattr(cls, "__name__")), fields, T::required);
  cls.def(
      "__init__",
      [](T* self, record_member_t<T, I>... values) {
        T record;
        ((record.*std::get<I>(T::members) = std::move(values)), ...);
        construct(self, std::move(record), std::index_sequence<I...>{});
      },
      record_arg<T, I>(fields)...);
  // nanobind tries the typed constructor above first without converting any value, so a call
  // that needs a conversion (an integer for a real field) is made here; one it cannot take at
  // all (a field left out or given twice, a name that is no field, a value of another kind)
  // is refused with a sentence naming the field and listing the fields.
  cls.def("__init__", [](T* self, nb::args args, nb::kwargs kwargs) {
    const std::vector<nb::object> values = bound_record_call(record_call_of<T>(), args, kwargs);
    T record;
    (assign_field<T, I>(record, values[I]), ...);
    construct(self, std::move(record), std::index_sequence<I...>{});
  });
}

template <class T, std::size_t... I>
nb::object make_record(std::span<const nb::handle> values, std::index_sequence<I...> fields) {
  T record;
  (assign_field<T, I>(record, values[I]), ...);
  std::vector<std::string> missing = left_out(record, fields);
  if (!missing.empty()) {
    const RecordCall& call = record_call_of<T>();
    throw nb::type_error(missing_fields_refusal(call.name, missing, call.fields).c_str());
  }
  if constexpr (requires(T& r) { T::finish(r); }) T::finish(record);
  return nb::cast(std::move(record), nb::rv_policy::move);
}

template <class T, std::size_t... I>
void def_record_members(nb::class_<T>& cls, const std::vector<RecordField>& fields, bool frozen,
                        std::index_sequence<I...>) {
  (
      [&] {
        const char* name = fields[I].name.c_str();
        if (frozen) {
          cls.def_ro(name, std::get<I>(T::members));
        } else if constexpr (takes_none<record_member_t<T, I>>) {
          cls.def_rw(name, std::get<I>(T::members), nb::arg("value").none());
        } else {
          cls.def_rw(name, std::get<I>(T::members));
        }
      }(),
      ...);
}

}  // namespace detail

/// Binds the record class `name` over `T` in `scope`, shown as a member of `module`, with
/// the field table `fields` (names in the order of `T::members`, annotations, defaults).
/// A new record of the class bound over `T`, of its fields' values in the order of
/// `T::members`, converted, checked and completed as its constructor does. Made here rather
/// than by calling the class: nanobind's dispatch of the constructor taking `*args, **kwargs`
/// makes their tuple and dict without looking whether they came.
template <class T>
nb::object make_record(std::span<const nb::handle> values) {
  if (values.size() != record_size<T>) throw nb::value_error("A record is made of a value for each of its fields.");
  return detail::make_record<T>(values, std::make_index_sequence<record_size<T>>{});
}

template <class T>
nb::class_<T> bind_record(nb::handle scope, const char* name, const char* module, const char* doc,
                          const std::vector<RecordField>& fields, RecordOptions options) {
  check_record_fields(name, fields, record_size<T>, T::required);
  nb::class_<T> cls(scope, name, nb::type_slots(detail::record_slots<T>), doc);
  detail::def_record_init(cls, fields, std::make_index_sequence<record_size<T>>{});
  detail::def_record_members(cls, fields, options.frozen, std::make_index_sequence<record_size<T>>{});
  cls.def("__getstate__", [](const T& self) { return record_state(self); });
  cls.def("__setstate__", [](T& self, nb::handle state) { new (&self) T(record_from_state<T>(state)); });
  add_record_protocol(cls, fields);
  if (options.frozen) refuse_assignment(cls);
  if (options.frozen && options.eq) {
    cls.def("__hash__", [](const T& self) { return nb::hash(record_state(self)); });
  } else if (options.eq) {
    cls.attr("__hash__") = nb::none();
  }
  cls.attr("__module__") = module;
  return cls;
}

}  // namespace pellar::core::config::py
