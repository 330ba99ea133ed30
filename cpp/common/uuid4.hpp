#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pellar::common {

// Random (version 4) UUIDs drawn from a per-thread generator seeded from the operating
// system, so that making an id costs no system call.

using UuidBytes = std::array<std::uint8_t, 16>;

/// A new random UUID with the version (4) and variant (RFC 4122) bits set.
UuidBytes random_uuid4();

/// The canonical 36-character lower-case hyphenated text of a UUID.
std::string uuid_text(const UuidBytes& bytes);

/// A 64-bit value from the engine's own generator (never any library's global state).
std::uint64_t engine_random_u64();

}  // namespace pellar::common
