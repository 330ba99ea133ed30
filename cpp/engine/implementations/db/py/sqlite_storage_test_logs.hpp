#pragma once

#include <memory>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/db/py/records.hpp"
#include "engine/db/sql.hpp"

namespace pellar::engine::implementations::db::py {

// The test-log store over table `test_logs` of the engine database. It keeps the session
// it was built with (else the constructing thread's session) for its whole life.
class SQLiteStorageTestLogs {
 public:
  /// `db_session`: an engine-database session, or None for the thread's own.
  explicit SQLiteStorageTestLogs(std::shared_ptr<engine::db::Session> db_session);

  const std::shared_ptr<engine::db::Session>& db_session() const { return db_session_; }

  /// Stores one test result or a list of them in one transaction.
  void store(nb::handle test_results);

  /// The rows satisfying every named filter; positional values are ignored.
  std::vector<engine::db::py::ModelTestLogs> get(nb::args args, nb::kwargs kwargs);

  /// The operator suffixes of filter names and the SQL comparison each stands for.
  static nb::dict operator_map();

 private:
  std::shared_ptr<engine::db::Session> db_session_;
};

}  // namespace pellar::engine::implementations::db::py
