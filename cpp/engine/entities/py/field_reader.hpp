#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/py/nb.hpp"
#include "common/record_validation_error.hpp"
#include "engine/entities/text_enum.hpp"
#include "engine/utils/semantic_version.hpp"

namespace pellar::engine::entities::py {

using Loc = std::vector<std::string>;
using Issues = std::vector<common::ValidationIssue>;

/// `loc` followed by one more segment.
Loc extend(const Loc& loc, std::string segment);

// Reads the fields of one record from a mapping (a decoded JSON object or keyword
// arguments): each failing field adds an issue at its path and the reading goes on, so
// that every failing field is reported at once. Keys the record does not read are ignored.
class FieldReader {
 public:
  FieldReader(nb::handle input, Loc loc, Issues& issues);

  /// False when the input was not a mapping (an issue for the record's path is recorded).
  bool valid_input() const noexcept { return valid_input_; }
  /// The written value, or a null object when the key is absent.
  nb::object raw(const char* key) const;
  Loc at(const char* key) const { return extend(loc_, key); }
  const Loc& loc() const noexcept { return loc_; }
  Issues& issues() const noexcept { return issues_; }
  void fail(const char* key, std::string message) const;
  /// Issues recorded since the reader was made (for all its fields).
  std::size_t failures() const noexcept { return issues_.size() - first_issue_; }

  /// The converted value of a field without default: "Field required" when missing.
  template <typename Convert>
  std::invoke_result_t<Convert, nb::handle, const Loc&, Issues&> required(const char* key, Convert convert) const {
    nb::object value = raw(key);
    if (!value.is_valid()) {
      fail(key, "Field required");
      return std::nullopt;
    }
    return convert(value, at(key), issues_);
  }

  /// The converted value of a field with a default: `fallback` when missing.
  template <typename T, typename Convert>
  std::optional<T> with_default(const char* key, T fallback, Convert convert) const {
    nb::object value = raw(key);
    if (!value.is_valid()) return fallback;
    auto converted = convert(value, at(key), issues_);
    if (!converted) return std::nullopt;
    return T(std::move(*converted));
  }

 private:
  nb::object input_;
  Loc loc_;
  Issues& issues_;
  std::size_t first_issue_;
  bool valid_input_ = true;
};

/// Throws RecordValidationError(title, issues) when any issue was recorded.
void raise_if_failed(const char* title, Issues& issues);

// Converters: the converted value, or no value after an issue at `loc`.
std::optional<std::string> to_text(nb::handle value, const Loc& loc, Issues& issues);
std::optional<std::int64_t> to_integer(nb::handle value, const Loc& loc, Issues& issues);
std::optional<bool> to_boolean(nb::handle value, const Loc& loc, Issues& issues);
/// A new dict with text keys and the same values.
std::optional<nb::dict> to_dict(nb::handle value, const Loc& loc, Issues& issues);
std::optional<std::vector<std::string>> to_text_list(nb::handle value, const Loc& loc, Issues& issues);
/// A version value as it is, or text parsed strictly.
std::optional<utils::SemanticVersion> to_version(nb::handle value, const Loc& loc, Issues& issues);
/// A list or tuple, item by item.
std::optional<std::vector<nb::object>> to_items(nb::handle value, const Loc& loc, Issues& issues);

/// The exact member text of a text enumeration.
template <typename Enum, std::size_t N>
std::optional<Enum> to_enum(const std::array<TextEnumMember, N>& members, nb::handle value, const Loc& loc,
                            Issues& issues) {
  if (nb::isinstance<nb::str>(value)) {
    if (auto member = enum_from_text<Enum>(members, nb::cast<std::string_view>(value))) return member;
  }
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) expected += i + 1 == N ? " or " : ", ";
    expected += std::string("'") + members[i].value + "'";
  }
  issues.push_back({loc, "Input should be " + expected});
  return std::nullopt;
}

/// Keeps the text enumeration `type` the binder made, under its class name `type_name`.
void hold_text_enum(const char* type_name, nb::handle type);
/// The text enumeration held under `type_name`.
nb::object text_enum_type(const char* type_name);
/// The member of the text enumeration held under `type_name` whose value is `value`.
nb::object enum_member(const char* type_name, const char* value);

/// `list(iterable)`: always a new list (nb::list of an attribute would only re-type it).
nb::list new_list(nb::handle iterable);
/// `set(iterable)`: always a new set.
nb::set new_set(nb::handle iterable);
/// A new dict with the same items.
nb::dict copy_dict(nb::handle mapping);
/// `str(value)`.
nb::str to_str(nb::handle value);

/// `repr(value)`.
std::string py_repr(nb::handle value);
/// `json.dumps` with Python's default layout: ", " and ": " separators, ASCII escapes.
std::string dumps_python(nb::handle value);
/// `json.dumps` without white space between tokens, characters as they are.
std::string dumps_compact(nb::handle value);
/// `json.loads`.
nb::object loads(std::string_view text);
/// `Name(field=repr, ...)` of a record from its dumped fields.
std::string record_repr(const char* name, nb::handle fields);
/// A shallow or deep copy of a record with the fields of `update` (a mapping or None) set.
nb::object model_copy(nb::handle self, nb::handle update, bool deep);
/// `copy.deepcopy(value, memo)`; memo may be None.
nb::object deep_copy(nb::handle value, nb::handle memo);

}  // namespace pellar::engine::entities::py
