/*
 * Reads record fields from Python mappings and gathers the helpers that records share for JSON,
 * copying and text. A `FieldReader` looks a key up and passes the value to a converter, which
 * returns the value or appends an issue at its path and returns nothing. The issue list belongs to
 * the caller and is shared by nested readers, so nothing is thrown until `raise_if_failed` is
 * called at the end.
 */
#include "engine/entities/py/field_reader.hpp"

#include <string>
#include <utility>

#include "common/errors.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/json_codec.hpp"

namespace pellar::engine::entities::py {

// Works on a copy, so sibling fields can extend the same parent path: {"columns"} with "2" gives
// {"columns", "2"} and leaves the parent as it was.
Loc extend(const Loc& loc, std::string segment) {
  Loc out = loc;
  out.push_back(std::move(segment));
  return out;
}

// `first_issue_` is the list's size on entry, so `failures` leaves out earlier issues: with 2
// already listed and one field missing, it gives 3 - 2 = 1. An input that is no mapping counts as
// a failure too.
FieldReader::FieldReader(nb::handle input, Loc loc, Issues& issues)
    : input_(nb::borrow(input)), loc_(std::move(loc)), issues_(issues), first_issue_(issues.size()) {
  if (!nb::isinstance<nb::dict>(input_)) {
    nb::object mapping = common::py::cached_module("collections.abc").attr("Mapping");
    if (PyObject_IsInstance(input_.ptr(), mapping.ptr()) != 1) {
      // The instance check may also return -1 with a Python error set. That counts as no mapping,
      // and the error is cleared so that it does not surface in a later Python call.
      PyErr_Clear();
      valid_input_ = false;
      issues_.push_back({loc_, "Input should be a valid dictionary or instance of the record"});
      return;
    }
    // Other mappings are copied into a real dict, because `raw` treats `input_` as one without
    // checking again.
    input_ = common::py::cached_module("builtins").attr("dict")(input_);
  }
}

nb::object FieldReader::raw(const char* key) const {
  if (!valid_input_) return nb::object();
  nb::dict mapping = nb::borrow<nb::dict>(input_);
  // An absent key gives a null object, while a written None is returned as None. Defaults
  // therefore apply to absent keys only, and None goes to the converter.
  if (!mapping.contains(key)) return nb::object();
  return mapping[key];
}

void FieldReader::fail(const char* key, std::string message) const { issues_.push_back({at(key), std::move(message)}); }

void raise_if_failed(const char* title, Issues& issues) {
  // The list is moved into the exception, so the caller should not read it after a throw.
  if (!issues.empty()) throw common::RecordValidationError(title, std::move(issues));
}

std::optional<std::string> to_text(nb::handle value, const Loc& loc, Issues& issues) {
  if (nb::isinstance<nb::str>(value)) return nb::cast<std::string>(value);
  issues.push_back({loc, "Input should be a valid string"});
  return std::nullopt;
}

std::optional<std::int64_t> to_integer(nb::handle value, const Loc& loc, Issues& issues) {
  // In Python bool is a subclass of int, so without the second test True would be read as 1.
  if (nb::isinstance<nb::int_>(value) && !nb::isinstance<nb::bool_>(value)) {
    try {
      return nb::cast<std::int64_t>(value);
    } catch (const nb::cast_error&) {
      // Python integers are unbounded: 2**63 passes the type test but does not fit 64 signed bits,
      // so the cast throws and becomes an issue.
      issues.push_back({loc, "Input should be a valid integer, unable to parse value as an integer"});
      return std::nullopt;
    }
  }
  issues.push_back({loc, "Input should be a valid integer"});
  return std::nullopt;
}

std::optional<bool> to_boolean(nb::handle value, const Loc& loc, Issues& issues) {
  if (nb::isinstance<nb::bool_>(value)) return nb::cast<bool>(value);
  issues.push_back({loc, "Input should be a valid boolean"});
  return std::nullopt;
}

std::optional<nb::dict> to_dict(nb::handle value, const Loc& loc, Issues& issues) {
  if (!nb::isinstance<nb::dict>(value)) {
    issues.push_back({loc, "Input should be a valid dictionary"});
    return std::nullopt;
  }
  nb::dict out;
  bool ok = true;
  for (auto [key, item] : nb::borrow<nb::dict>(value)) {
    if (!nb::isinstance<nb::str>(key)) {
      // The key's repr serves as path segment, so a key 5 under "config" is reported at {"config",
      // "5"}. The loop goes on to report further bad keys, though no dict is returned.
      issues.push_back({extend(loc, py_repr(key)), "Input should be a valid string"});
      ok = false;
      continue;
    }
    out[key] = item;
  }
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::vector<nb::object>> to_items(nb::handle value, const Loc& loc, Issues& issues) {
  // Only lists and tuples pass. A string is iterable too, and would otherwise be split into
  // characters.
  if (!nb::isinstance<nb::list>(value) && !nb::isinstance<nb::tuple>(value)) {
    issues.push_back({loc, "Input should be a valid list"});
    return std::nullopt;
  }
  std::vector<nb::object> items;
  for (nb::handle item : value) items.push_back(nb::borrow(item));
  return items;
}

std::optional<std::vector<std::string>> to_text_list(nb::handle value, const Loc& loc, Issues& issues) {
  auto items = to_items(value, loc, issues);
  if (!items) return std::nullopt;
  std::vector<std::string> out;
  bool ok = true;
  // Each item is reported at its index: ["a", 3, "b", 4] gives issues at "1" and "3" and no list
  // at all.
  for (std::size_t i = 0; i < items->size(); ++i) {
    auto text = to_text((*items)[i], extend(loc, std::to_string(i)), issues);
    if (text) {
      out.push_back(std::move(*text));
    } else {
      ok = false;
    }
  }
  if (!ok) return std::nullopt;
  return out;
}

std::optional<utils::SemanticVersion> to_version(nb::handle value, const Loc& loc, Issues& issues) {
  if (nb::isinstance<utils::SemanticVersion>(value)) return nb::cast<utils::SemanticVersion>(value);
  if (!nb::isinstance<nb::str>(value)) {
    issues.push_back({loc, "Input should be a valid string"});
    return std::nullopt;
  }
  try {
    return utils::SemanticVersion::parse(nb::cast<std::string_view>(value));
  } catch (const common::InvalidArgument& e) {
    // The parser's own message becomes the issue text; exceptions of other types pass through.
    issues.push_back({loc, e.what()});
    return std::nullopt;
  }
}

void hold_text_enum(const char* type_name, nb::handle type) {
  // `text_enum_type` builds the same key, so the prefix must stay equal in both.
  common::py::hold_object(std::string("entities.") + type_name, type);
}

nb::object text_enum_type(const char* type_name) {
  return common::py::held_object(std::string("entities.") + type_name);
}

// Calls the held type with the value, which is how a Python enumeration finds a member by value.
nb::object enum_member(const char* type_name, const char* value) { return text_enum_type(type_name)(value); }

nb::list new_list(nb::handle iterable) {
  PyObject* list = PySequence_List(iterable.ptr());
  if (list == nullptr) throw nb::python_error();
  // The C call returns a new reference, so it is stolen; borrowing would add a second one and leak
  // the list. The same holds for the three helpers below.
  return nb::steal<nb::list>(list);
}

nb::set new_set(nb::handle iterable) {
  PyObject* set = PySet_New(iterable.ptr());
  if (set == nullptr) throw nb::python_error();
  return nb::steal<nb::set>(set);
}

nb::dict copy_dict(nb::handle mapping) {
  // The copy is shallow, so the values are shared with the original, and the argument must be a
  // dict.
  PyObject* copy = PyDict_Copy(mapping.ptr());
  if (copy == nullptr) throw nb::python_error();
  return nb::steal<nb::dict>(copy);
}

nb::str to_str(nb::handle value) {
  PyObject* text = PyObject_Str(value.ptr());
  if (text == nullptr) throw nb::python_error();
  return nb::steal<nb::str>(text);
}

std::string py_repr(nb::handle value) { return nb::cast<std::string>(nb::repr(value)); }

std::string dumps_python(nb::handle value) { return common::py::json_dumps(value); }

std::string dumps_compact(nb::handle value) {
  return nb::cast<std::string>(common::py::cached_module("json").attr("dumps")(
      value, nb::arg("ensure_ascii") = false, nb::arg("separators") = nb::make_tuple(",", ":")));
}

nb::object loads(std::string_view text) {
  return common::py::cached_module("json").attr("loads")(nb::str(text.data(), text.size()));
}

std::string record_repr(const char* name, nb::handle fields) {
  std::string text = std::string(name) + "(";
  bool first = true;
  for (auto [key, value] : nb::borrow<nb::dict>(fields)) {
    // Fields follow the dict's order: {"name": "x", "base": True} for a record R gives R(name='x',
    // base=True).
    text += (first ? "" : ", ") + nb::cast<std::string>(key) + "=" + nb::cast<std::string>(nb::repr(value));
    first = false;
  }
  return text + ")";
}

nb::object model_copy(nb::handle self, nb::handle update, bool deep) {
  nb::handle copy = common::py::cached_module("copy");
  nb::object duplicate = deep ? copy.attr("deepcopy")(self) : copy.attr("copy")(self);
  if (!update.is_none()) {
    // Set on the duplicate, so the original keeps its fields. The new values are stored as given,
    // even when `deep` is true.
    for (auto [key, value] : nb::borrow<nb::dict>(update)) nb::setattr(duplicate, key, value);
  }
  return duplicate;
}

nb::object deep_copy(nb::handle value, nb::handle memo) {
  // Passing the memo on lets an object that is reached twice, or through a cycle, be copied once.
  return common::py::cached_module("copy").attr("deepcopy")(value, memo);
}

}  // namespace pellar::engine::entities::py
