/*
 * Translates column values between Python and SQLite, choosing each rule by the column's type.
 * Values bound for a statement pass through to_sql, which checks and converts them, and stored
 * cells come back through from_sql, so a change to one direction needs its match in the other.
 * Enumeration classes and the JSON encoder are not passed in but looked up among the held objects
 * by key, so they must be held before the conversions that use them. All of it touches Python
 * objects and needs the interpreter lock.
 */
#include "core/db/py/records.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/json_codec.hpp"
#include "common/py/text_codec.hpp"
#include "common/sql/py/json_column.hpp"
#include "common/sql/py/stored_time.hpp"

namespace pellar::core::db::py {
namespace {

using common::py::text_of;
using common::sql::SqlValue;

// The prefix keeps enumeration names apart from the other held keys: an enum_name "Color" is held
// as "db.enum.Color" and cannot collide with "db.NoResultFound".
std::string enum_key(std::string_view name) { return "db.enum." + std::string(name); }

// The enumeration held for the column, else None (the column then reads back as text).
nb::object enum_type(const ColumnSpec& column) {
  // A lookup that throws std::runtime_error counts as no enumeration, so reading a row does not
  // fail for want of the class.
  try {
    return common::py::held_object(enum_key(column.enum_name));
  } catch (const std::runtime_error&) {
    return nb::none();
  }
}

}  // namespace

void hold_column_enum(const char* name, nb::handle type) { common::py::hold_object(enum_key(name), type); }

SqlValue to_sql(const ColumnSpec& column, nb::handle value) {
  // None becomes NULL before the type is looked at, so a JSON column stores SQL NULL for it, not
  // the JSON text null.
  if (value.is_none()) return std::monostate{};
  PyObject* raw = value.ptr();
  switch (column.type) {
    case ColumnType::kInteger:
    case ColumnType::kBoolean: {
      // PyNumber_Index takes int, bool and other integer-like objects but refuses floats, so 2.0
      // is an error and is not truncated. True ends up stored as 1.
      nb::object number = nb::steal(PyNumber_Index(raw));
      if (!number.is_valid()) {
        PyErr_Clear();
        throw nb::type_error(("The column " + std::string(column.name) + " takes an integer.").c_str());
      }
      long long result = PyLong_AsLongLong(number.ptr());
      // -1 is also a valid result, so only a pending Python error marks a failure. An integer
      // outside 64 bits, such as 2**63, leaves as Python's OverflowError.
      if (result == -1 && PyErr_Occurred()) throw nb::python_error();
      return static_cast<std::int64_t>(result);
    }
    case ColumnType::kFloat: {
      double result = PyFloat_AsDouble(raw);
      if (result == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw nb::type_error(("The column " + std::string(column.name) + " takes a number.").c_str());
      }
      // SQLite keeps no NaN: it is stored as NULL.
      if (std::isnan(result)) return std::monostate{};
      return result;
    }
    case ColumnType::kString: {
      if (PyUnicode_Check(raw)) return nb::cast<std::string>(value);
      // Numbers are accepted and stored as their text. A bool passes here too, being a subclass of
      // int.
      if (PyLong_Check(raw) || PyFloat_Check(raw)) return text_of(value);
      throw nb::type_error(("The column " + std::string(column.name) + " takes text, not " +
                            text_of(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(raw))).attr("__name__")) + ".")
                               .c_str());
    }
    case ColumnType::kTimestamp:
      return common::sql::py::storage_time_text(value);
    case ColumnType::kJson:
      return json_serializer(value);
    case ColumnType::kEnum: {
      // A member is stored by its name, also when it is a text itself.
      nb::object enum_base = common::py::cached_module("enum").attr("Enum");
      int is_member = PyObject_IsInstance(raw, enum_base.ptr());
      if (is_member < 0) throw nb::python_error();
      if (is_member == 1) {
        return nb::cast<std::string>(value.attr("name"));
      }
      // Text is taken as a member name without a check against the enumeration. While an
      // enumeration is held, from_sql looks the text up as a name, so other text raises KeyError
      // when read.
      if (PyUnicode_Check(raw)) return nb::cast<std::string>(value);
      throw nb::type_error(("The column " + std::string(column.name) + " takes a member of its enumeration.").c_str());
    }
  }
  return std::monostate{};
}

// Each case handles the stored forms it expects and breaks on others, which then come back in
// their stored form: a kInteger column holding 2.5 yields the float 2.5 and no error.
nb::object from_sql(const ColumnSpec& column, const SqlValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return nb::none();
  switch (column.type) {
    case ColumnType::kInteger:
      if (const auto* number = std::get_if<std::int64_t>(&value)) return nb::int_(*number);
      break;
    case ColumnType::kBoolean:
      if (const auto* number = std::get_if<std::int64_t>(&value)) return nb::bool_(*number != 0);
      // A flag may also be stored as text: "true" and "1" read as True, any other text as False.
      if (const auto* text = std::get_if<std::string>(&value)) return nb::bool_(*text == "true" || *text == "1");
      break;
    case ColumnType::kFloat:
      if (const auto* number = std::get_if<double>(&value)) return nb::float_(*number);
      if (const auto* number = std::get_if<std::int64_t>(&value)) return nb::float_(static_cast<double>(*number));
      break;
    case ColumnType::kTimestamp:
      if (const auto* text = std::get_if<std::string>(&value)) {
        return common::py::cached_module("datetime").attr("datetime").attr("fromisoformat")(*text);
      }
      break;
    case ColumnType::kJson:
      if (const auto* text = std::get_if<std::string>(&value)) return common::py::json_loads(*text);
      break;
    case ColumnType::kEnum:
      if (const auto* text = std::get_if<std::string>(&value)) {
        nb::object type = enum_type(column);
        // Subscripting an enumeration class finds a member by name, the counterpart of to_sql
        // storing the name: a member RED = 1 is stored as "RED" and found again as type["RED"].
        if (!type.is_none()) return type[nb::str(text->data(), text->size())];
        return nb::str(text->data(), text->size());
      }
      break;
    case ColumnType::kString:
      break;
  }
  return std::visit(
      [](const auto& stored) -> nb::object {
        using V = std::decay_t<decltype(stored)>;
        if constexpr (std::is_same_v<V, std::int64_t>) {
          return nb::int_(stored);
        } else if constexpr (std::is_same_v<V, double>) {
          return nb::float_(stored);
        } else if constexpr (std::is_same_v<V, std::string>) {
          return nb::str(stored.data(), stored.size());
        } else if constexpr (std::is_same_v<V, common::sql::Blob>) {
          return nb::bytes(stored.bytes.data(), stored.bytes.size());
        } else {
          return nb::none();
        }
      },
      value);
}

std::string json_serializer(nb::handle obj) {
  return common::sql::py::json_serializer(obj, common::py::held_object(kJsonEncoderKey));
}

}  // namespace pellar::core::db::py
