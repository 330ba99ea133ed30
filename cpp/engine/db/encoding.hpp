#pragma once

#include <string>
#include <string_view>

#include "common/sql/encoding.hpp"
#include "common/uuid.hpp"

namespace pellar::engine::db {

// The text forms of the engine database: ids as 16 UUID bytes, times as UTC text
// "YYYY-MM-DD HH:MM:SS.ffffff" (common/sql/encoding.hpp), and the record forms made from them.

// Ids are made by the process's one generator (common/uuid.hpp).
using common::UuidBytes;
using common::sql::iso_from_storage;
using common::sql::short_uuid;
using common::sql::utc_now_storage;

/// Ascii85 text without delimiters (groups of four zero bytes as "z").
std::string ascii85(std::string_view bytes);

}  // namespace pellar::engine::db
