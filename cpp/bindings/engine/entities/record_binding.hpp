#pragma once

// What the binders of the engine's validated records share: text enumerations made from
// C++ tables, and the construction, model_* and copy surface of a record.
#include <array>
#include <cstddef>

#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/text_enum.hpp"

namespace pellar::bindings {

/// A Python enumeration whose members are their texts, made from a C++ table.
template <std::size_t N>
void make_text_enum(nb::module_& scope, const char* name,
                    const std::array<engine::entities::TextEnumMember, N>& members, const char* public_module,
                    const char* doc) {
  nb::list items;
  for (const engine::entities::TextEnumMember& member : members)
    items.append(nb::make_tuple(member.name, member.value));
  nb::object type = common::py::cached_module("enum").attr("Enum")(
      name, items, "type"_a = common::py::cached_module("builtins").attr("str"), "module"_a = public_module);
  type.attr("__doc__") = doc;
  scope.attr(name) = type;
  engine::entities::py::hold_text_enum(name, type);
}

/// The shared surface of validated records: keyword construction, model_* operations, copies.
template <typename Dump, typename T, typename... Extra>
void def_record(nb::class_<T, Extra...>& cls, T (*validate)(nb::handle), Dump dump, const char* name) {
  namespace records = engine::entities::py;
  cls.def("__init__", [validate](T* self, nb::kwargs kwargs) { new (self) T(validate(kwargs)); })
      .def_static(
          "model_validate", [validate](nb::handle obj) { return validate(obj); }, "obj"_a)
      .def_static(
          "model_validate_json", [validate](std::string_view text) { return validate(records::loads(text)); },
          "json_data"_a)
      .def("model_dump", [dump](const T& self) { return dump(self); })
      .def("model_copy", &records::model_copy, "update"_a.none() = nb::none(), "deep"_a = false)
      .def("__copy__", [](const T& self) { return T(self); })
      .def("__repr__", [dump, name](const T& self) { return records::record_repr(name, dump(self)); });
}

}  // namespace pellar::bindings
