#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/uuid.hpp"

namespace pellar::engine::db {

// The text forms of the engine database: ids as 16 UUID bytes, times as UTC text
// "YYYY-MM-DD HH:MM:SS.ffffff", and the record forms made from them.

// Ids are made by the process's one generator (common/uuid.hpp).
using common::UuidBytes;

/// A new short UUID: a random UUID written in 22 characters of an unambiguous alphabet.
std::string short_uuid();

/// Ascii85 text without delimiters (groups of four zero bytes as "z").
std::string ascii85(std::string_view bytes);

/// The ISO 8601 form of a stored time: "T" between date and time, the fraction only
/// when the microseconds are not zero, never a zone.
std::string iso_from_storage(std::string_view stored);

/// The current UTC time in the storage form.
std::string utc_now_storage();

}  // namespace pellar::engine::db
