#pragma once

#include <string>

#include "common/errors.hpp"

namespace pellar::engine::db {

/// A failure reported by SQLite (a key violation, a locked or unreadable database).
class DatabaseError : public common::Error {
 public:
  explicit DatabaseError(const std::string& message) : common::Error(message, common::ErrorKind::kDatabaseError) {}
};

}  // namespace pellar::engine::db
