#pragma once

#include <initializer_list>
#include <span>

#include "common/py/nb.hpp"

namespace pellar::common::py {

/// Whether the class `type` finds each of `members` as `library` does: no class between
/// them replaced one (a subclass that defines none of them keeps the library's own).
inline bool keeps_members(nb::handle type, nb::handle library, std::span<const char* const> members) {
  for (const char* member : members) {
    if (!nb::getattr(type, member).is(nb::getattr(library, member))) return false;
  }
  return true;
}

inline bool keeps_members(nb::handle type, nb::handle library, std::initializer_list<const char*> members) {
  return keeps_members(type, library, std::span<const char* const>(members.begin(), members.size()));
}

}  // namespace pellar::common::py
