#pragma once

#include <string>
#include <string_view>

namespace pellar::common::sql {

// The stored forms both databases share: short text ids, and times as text
// "YYYY-MM-DD HH:MM:SS.ffffff" without a zone, which sort chronologically.

/// A new short UUID: a random UUID written in 22 characters of an unambiguous alphabet.
std::string short_uuid();

/// The ISO 8601 form of a stored time: "T" between date and time, the fraction only
/// when the microseconds are not zero, never a zone.
std::string iso_from_storage(std::string_view stored);

/// The current UTC time in the storage form.
std::string utc_now_storage();

/// The current local wall-clock time in the storage form.
std::string local_now_storage();

}  // namespace pellar::common::sql
