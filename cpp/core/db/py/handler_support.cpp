#include "core/db/py/handler_support.hpp"

#include <map>
#include <memory>
#include <string>

namespace pellar::core::db::py::handler_support {
namespace {

std::mutex& table_mutex(const std::string& table) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;
  std::lock_guard<std::mutex> lock(guard);
  auto& slot = mutexes[table];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

TableLocks::TableLocks(nb::handle session, std::initializer_list<const char*> tables) {
  for (const char* table : tables) {
    std::mutex& m = table_mutex(table);
    nb::gil_scoped_release release;
    m.lock();
    held_.push_back(&m);
  }
  try {
    std::shared_ptr<common::sql::Session> sql = nb::cast<LibrarySession&>(thread_session(session)).sql;
    nb::gil_scoped_release release;
    sql->begin_write();
  } catch (...) {
    unlock();
    throw;
  }
}

void TableLocks::unlock() {
  for (auto it = held_.rbegin(); it != held_.rend(); ++it) (*it)->unlock();
  held_.clear();
}

}  // namespace pellar::core::db::py::handler_support
