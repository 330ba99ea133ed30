#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellar::engine::db {

// The text forms of the engine database: ids as 16 UUID bytes, times as UTC text
// "YYYY-MM-DD HH:MM:SS.ffffff", and the record forms made from them.

using UuidBytes = std::array<std::uint8_t, 16>;

/// A fresh random (version 4) UUID.
UuidBytes random_uuid();

/// A fresh time-based (version 1) UUID with a random node (multicast bit set).
UuidBytes time_uuid();

/// The canonical 36-character lower-case text of a UUID.
std::string uuid_text(const UuidBytes& bytes);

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
