#pragma once

#include <string>

#include "common/errors.hpp"

namespace pellar::common::sql {

/// A failure reported by SQLite (a key violation, a locked or unreadable database).
class DatabaseError : public Error {
 public:
  explicit DatabaseError(const std::string& message) : Error(message, ErrorKind::kDatabaseError) {}
};

}  // namespace pellar::common::sql
