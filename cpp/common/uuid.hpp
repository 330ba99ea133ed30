#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pellar::common {

// The process's one UUID generator: random (version 4) and time-based (version 1) UUIDs,
// their random bits drawn from a per-thread generator seeded from the operating system, so
// that making an id costs no system call.

using UuidBytes = std::array<std::uint8_t, 16>;

/// A new random UUID with the version (4) and variant (RFC 4122) bits set.
UuidBytes random_uuid4();

/// A new time-based UUID (version 1): 100-ns ticks since 1582-10-15, strictly increasing
/// within the process, and a random node with the multicast bit set.
UuidBytes time_uuid1();

/// The canonical 36-character lower-case hyphenated text of a UUID.
std::string uuid_text(const UuidBytes& bytes);

/// The UUID a text names, read as Python's `uuid.UUID(text)` reads it: "urn:" and "uuid:"
/// anywhere, braces at the ends and hyphens are dropped, and the 32 characters left are one
/// hexadecimal number (ASCII digits; an optional plus sign, "0x" prefix and single underscores
/// between digits, white space around). Nothing for any other text.
std::optional<UuidBytes> parse_uuid(std::string_view text);

/// A 64-bit value from the engine's own generator (never any library's global state).
std::uint64_t engine_random_u64();

}  // namespace pellar::common
