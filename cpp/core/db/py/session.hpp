#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "common/sql/database.hpp"
#include "common/sql/session.hpp"
#include "core/db/schema.hpp"

namespace pellar::core::db::py {

// Sessions of the library database (module core.db.models.session). A LibrarySession is
// one thread's unit of work: records added to it, with every new record they link to, are
// written at flush in foreign-key order, one prepared statement per table, with the
// interpreter lock released around the SQLite steps; rows read back come from its
// identity map when it holds them. The ScopedSession hands each thread its own
// LibrarySession, kept in a threading.local.

class LibrarySession {
 public:
  explicit LibrarySession(std::shared_ptr<common::sql::Session> sql);

  std::shared_ptr<common::sql::Session> sql;
  // (table name, key) -> record, held weakly: a thread's long-lived session keeps only
  // the records that are still in use, or changed and not yet written.
  nb::dict identity;
  nb::list pending;                               // records added and not yet written
  std::unordered_set<PyObject*> pending_members;  // the records of `pending`, which holds them
  nb::list changed;                               // stored records changed since the last flush
  nb::list inserted;                              // records whose rows this transaction inserted
  bool flushing = false;                          // a relation loaded while the records are written starts no flush

  int traverse(visitproc visit, void* arg) const;
  void clear();
  /// Forgets every record, keeping the session usable.
  void reset();
};

/// Runs `work` (loading the relations of `record`) without writing what its session holds
/// first: linking records loads the other side as it stands.
void without_autoflush(nb::handle record, const std::function<void()>& work);

/// A query by column values over one table.
class Query {
 public:
  nb::object session;  // the LibrarySession
  const TableSpec* table = nullptr;
  std::vector<std::pair<std::size_t, nb::object>> filters;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The per-thread session factory.
class ScopedSession {
 public:
  nb::object local;  // threading.local holding each thread's session

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The keys the session module's exceptions are held under (common/py/held_objects).
inline constexpr const char* kNoResultFound = "db.NoResultFound";
inline constexpr const char* kMultipleResultsFound = "db.MultipleResultsFound";

// LibrarySession operations; `self` is the session object.
void session_add(nb::handle self, nb::handle record);
void session_add_all(nb::handle self, nb::handle records);
nb::object session_get(nb::handle self, nb::handle cls, nb::handle key);
nb::object session_query(nb::handle self, nb::handle cls);
void session_flush(nb::handle self);
void session_commit(nb::handle self);
void session_rollback(nb::handle self);
void session_close(nb::handle self);

// Query operations; `self` is the query object.
nb::object query_filter_by(nb::handle self, nb::kwargs values);
nb::object query_all(nb::handle self);
nb::object query_first(nb::handle self);
nb::object query_one_or_none(nb::handle self);
nb::object query_one(nb::handle self);
long long query_count(nb::handle self);

/// Every row of the query, or its first (None when there is none), in the order of
/// `order_by`: column names of the query's table, comma-separated, fixed by the caller.
nb::list query_all_ordered(nb::handle self, std::string_view order_by);
nb::object query_first_ordered(nb::handle self, std::string_view order_by);

/// Opens the write transaction of the session's thread (BEGIN IMMEDIATE) unless one is
/// open; it ends at the session's next commit or rollback.
void begin_write(nb::handle session);

/// The calling thread's LibrarySession of a factory, or the session itself.
nb::object thread_session(nb::handle session_or_factory);

/// Keeps a stored record that was just changed until its session writes it.
void note_changed(nb::handle record);

/// Adds a new record linked to a stored one to the stored one's session.
void note_linked(nb::handle record, nb::handle stored);

/// Rows of `table` whose `column` equals `value`, ordered by `order_by` when given, as
/// records of the session (used to load relations).
nb::object load_where(nb::handle session, const TableSpec& table, std::size_t column, nb::handle value,
                      std::string_view order_by);

/// The record of `table` with primary key `key` (identity map first), or None.
nb::object load_by_key(nb::handle session, const TableSpec& table, nb::handle key);

// The process's library database.
common::sql::Database& library_database();

struct LibraryLocation {
  std::string user_data_dir;
  std::string sqlite_db_path;
};

/// Reads PELLAR_NAVLET_DSN once (non-empty: that URL; else the default file in the per-user
/// data directory, which is created) and fixes it as the process's URL.
LibraryLocation capture_dsn();
void use_dsn(const std::string& dsn);

/// Keeps the session module the binder made, which holds the session factory as `_Session`.
void keep_session_module(nb::handle module);
std::string get_dsn();
std::shared_ptr<common::sql::Engine> get_engine();
nb::object get_session_factory();
nb::object get_session();
void close_session();

/// Registers the SQL function shortuuid() on a DB-API SQLite connection when the address
/// is a SQLite one (the library's own connections always have it).
void on_connect(nb::handle dbapi_connection, nb::handle connection_record);

/// The packaged migrations folder and whether a web-API process is running.
common::sql::Database::MigrationSettings migration_settings();
void log_applied(const common::sql::Database::MigrationSettings& settings, const std::vector<std::string>& ran);

/// Binds the runner's frozen value record Migration (shown in core.db.migrate) in `scope`.
nb::object bind_migration_value_class(nb::handle scope);
nb::object available_migrations(const std::string& folder);
nb::object applied_migrations(nb::handle session, nb::handle all_migrations, bool is_web);
void run_sql_file(nb::handle session, const std::string& filename);
void apply_folder(nb::handle session, const std::string& folder);
void run_migrate(nb::handle engine, nb::handle session_class);

// Class operations of the records.
nb::object config_get(nb::handle session, const std::string& key);
void config_set(nb::handle session, const std::string& key, nb::handle value);
nb::object config_get_current_project_id(nb::handle session);
nb::object user_get_current_user(nb::handle session);
nb::object user_lookup(nb::handle username);
nb::object user_identify(nb::handle user_id);
nb::object project_to_db(nb::handle session, nb::handle project);

/// Creates every missing library table on the engine.
void create_all(const std::shared_ptr<common::sql::Engine>& engine);

}  // namespace pellar::core::db::py
