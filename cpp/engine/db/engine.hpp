#pragma once

#include <memory>
#include <string>

#include "engine/db/connection.hpp"

namespace pellar::engine::db {

// The process's way to the engine database: its URL and how connections to it are
// opened. "sqlite://" (or "sqlite:///:memory:") is one in-memory database shared by
// every connection of this engine; "sqlite:///" followed by a path is that file.
// Other URLs are refused, without repeating them (a URL may hold a password).
class Engine {
 public:
  explicit Engine(std::string dsn);
  ~Engine();

  const std::string& dsn() const { return dsn_; }

  /// A new connection with the engine's settings.
  std::unique_ptr<Connection> connect() const;

  /// The database file, empty for an in-memory database.
  const std::string& file() const { return file_; }

 private:
  std::string dsn_;
  std::string target_;
  std::string file_;
  bool uri_ = false;
  // An in-memory database lives while one connection to it is open.
  std::unique_ptr<Connection> keeper_;
};

}  // namespace pellar::engine::db
