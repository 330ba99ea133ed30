#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace pellar::engine::entities {

/// One member of an enumeration whose members are texts: its name and its text.
struct TextEnumMember {
  const char* name;
  const char* value;
};

/// The C++ member at position i of a table that lists the members in declaration order.
template <typename Enum, std::size_t N>
std::optional<Enum> enum_from_text(const std::array<TextEnumMember, N>& members, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (text == members[i].value) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

template <typename Enum, std::size_t N>
const char* enum_text(const std::array<TextEnumMember, N>& members, Enum value) {
  return members[static_cast<std::size_t>(value)].value;
}

}  // namespace pellar::engine::entities
