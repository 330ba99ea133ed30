/*
 * Builds the Python submodules through which the engine database is used: sessions and the engine,
 * the record classes, the JSON column serializer and the migration functions. bind_engine_db
 * creates the submodules and hands them to the binder functions, which attach classes, functions
 * and constants. The work itself is done in the db and dbpy namespaces, while the lambdas here
 * convert between stored C++ values and Python objects. The engine and the session factory are
 * process-wide state behind those functions, so another database URL has to be set through
 * _use_dsn before the first use creates them.
 */
#include <nanobind/stl/shared_ptr.h>

#include "bindings/json_column_bind.hpp"
#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/python_errors.hpp"
#include "engine/db/encoding.hpp"
#include "engine/db/sql.hpp"
#include "engine/db/models/config.hpp"
#include "engine/db/py/db.hpp"
#include "engine/db/py/migrate.hpp"
#include "engine/db/py/records.hpp"

namespace pellar::bindings::engine_db_bind {
namespace {

namespace db = engine::db;
namespace dbpy = engine::db::py;

// These dotted paths are passed on as the public module of what is bound below. The two exception
// names spell out the db and migrate paths in full, so a change of path has to be made in both
// places.
constexpr const char* kDb = "pellar_navlet.engine.db.db";
constexpr const char* kModels = "pellar_navlet.engine.db.models";
constexpr const char* kSerializer = "pellar_navlet.engine.db.serializer";
constexpr const char* kMigrate = "pellar_navlet.engine.db.migrate";

void bind_db(nb::module_& m) {
  // The base is plain Exception, so Python code has to catch DatabaseError by name or catch
  // Exception itself; a handler for ValueError will not see it.
  nb::object database_error =
      new_exception(m, "pellar_navlet.engine.db.db.DatabaseError",
                    "The engine database refused a statement or could not be opened.", PyExc_Exception);
  // Ties the C++ error kind to the class object, which therefore has to be created first.
  common::py::register_python_error_type(common::ErrorKind::kDatabaseError, database_error);

  // No constructor is bound, so Python cannot make an Engine and gets the shared one from
  // get_engine.
  nb::class_<common::sql::Engine> engine(m, "Engine", "The process's engine: the database URL and its connections.");
  engine.def_prop_ro("dsn", &common::sql::Engine::dsn);
  set_public_module(engine, kDb);

  nb::class_<db::Session> session(m, "Session", "A unit of work on the engine database, one per thread.");
  // commit, rollback and close release the GIL so that other Python threads can run while the
  // database works; the C++ methods behind them must not touch Python objects. add keeps the GIL
  // because it reads a Python record.
  session
      .def(
          "add", [](db::Session& self, nb::handle record) { dbpy::add_record(self, record); }, "instance"_a,
          "Write a record in the session's transaction.")
      .def("commit", &db::Session::commit, nb::call_guard<nb::gil_scoped_release>())
      .def("rollback", &db::Session::rollback, nb::call_guard<nb::gil_scoped_release>())
      .def("close", &db::Session::close, nb::call_guard<nb::gil_scoped_release>())
      .def_prop_ro("in_transaction", &db::Session::in_transaction);
  set_public_module(session, kDb);

  nb::class_<db::ScopedSession> scoped(m, "ScopedSession", "The per-thread session registry.");
  // The lookup runs without the GIL, so ScopedSession::get must stay free of Python calls.
  scoped.def("__call__", &db::ScopedSession::get, nb::call_guard<nb::gil_scoped_release>(),
             "The calling thread's session.");
  set_public_module(scoped, kDb);

  // Evaluated once, while the module is being built. Both attributes are therefore fixed values,
  // and nothing here rewrites them when _use_dsn is called afterwards.
  dbpy::EngineLocation location = dbpy::capture_dsn();
  m.attr("USER_DATA_DIR") = location.user_data_dir;
  m.attr("SQLITE_DB_PATH") = location.sqlite_db_path;
  m.def("get_dsn", &dbpy::get_dsn, "Get the datasource name");
  m.def("get_engine", &dbpy::get_engine, "The process's engine, made on first use.");
  m.def("get_scoped_session", &dbpy::get_scoped_session, "The per-thread session factory, made on first use.");
  m.def("get_session", &dbpy::get_session, "Get a valid db session");
  m.def("close_session", &dbpy::close_session, "Close the calling thread's session.");
  m.def("_generate_shortuuid", &db::short_uuid, "Generates a short uuid string");
  m.def("_use_dsn", &dbpy::use_dsn, "dsn"_a, "Point the process at another database URL before its first use.");
}

void bind_models(nb::module_& m) {
  // nanobind needs a base class registered before the classes that name it, so Base comes first.
  // It has no constructor and serves as the common type for isinstance checks on records.
  nb::class_<dbpy::Base> base(m, "Base", "The declarative base of the engine database's record classes.");
  set_public_module(base, kModels);

  nb::class_<dbpy::Config, dbpy::Base> config(m, "Config", "Persistent user configuration lives in this database");
  // value is kept as JSON text and decoded again on each read, so changing a list or dict obtained
  // from the property does not change the record. Storing a new value goes through set, which
  // accepts None as a value but not as the session.
  config
      .def(
          "__init__",
          [](dbpy::Config* self, std::string key, nb::handle value) {
            // nanobind passes __init__ raw storage, hence the placement new. The empty braces
            // initialise the Base part of the aggregate, and the value is encoded here, so later
            // changes to the caller's object do not reach the record.
            new (self) dbpy::Config{{}, std::move(key), dbpy::json_text(value)};
          },
          nb::kw_only(), "key"_a, "value"_a.none() = nb::none())
      .def_ro("key", &dbpy::Config::key)
      .def_prop_ro("value", [](const dbpy::Config& self) { return dbpy::json_value(self.value); })
      .def("__str__", &dbpy::Config::str)
      .def_static("get", &dbpy::Config::get, "session"_a, "key"_a, "Get configuration value")
      .def_static("set", &dbpy::Config::set, "session"_a, "key"_a, "value"_a.none(),
                  "Set a configuration value and commit")
      .def_static("get_current_project_id", &dbpy::Config::get_current_project_id, "session"_a,
                  "Get the current project id");
  // The key names come from the C++ model's constants, so Python callers and C++ code use the same
  // strings.
  config.attr("CURRENT_PROJECT") = db::models::Config::kCurrentProject;
  config.attr("UUID") = db::models::Config::kUuid;
  config.attr("TELEMETRY_ENABLED") = db::models::Config::kTelemetryEnabled;
  config.attr("__tablename__") = "config";
  set_public_module(config, kModels);

  // This is the stored row of an applied migration. The class of the same Python name in
  // bind_migrate describes a migration file and is a different C++ type. Rows have no constructor
  // here, so Python only reads them.
  nb::class_<dbpy::Migration, dbpy::Base> migration(m, "Migration",
                                                    "Define which migrations have been applied to this database");
  migration.def_ro("name", &dbpy::Migration::name).def_prop_ro("date", [](const dbpy::Migration& self) {
    return dbpy::python_time(self.date);
  });
  migration.attr("__tablename__") = "migration";
  set_public_module(migration, kModels);

  nb::class_<dbpy::ModelTestLogs, dbpy::Base> logs(m, "ModelTestLogs", "One row of the test-log table.");
  // Arguments are keyword-only and default to None, so a row can be built from whichever columns
  // are known.
  logs.def(
          "__init__",
          [](dbpy::ModelTestLogs* self, nb::handle run_id, nb::handle test_name, nb::handle test_params,
             nb::handle test_started, nb::handle test_finished, nb::handle result, nb::handle project,
             nb::handle pipeline) {
            // from_values converts the arguments before the object is constructed, so an exception
            // from it leaves no half-built row behind.
            new (self) dbpy::ModelTestLogs(dbpy::ModelTestLogs::from_values(
                run_id, test_name, test_params, test_started, test_finished, result, project, pipeline));
          },
          nb::kw_only(), "run_id"_a.none() = nb::none(), "test_name"_a.none() = nb::none(),
          "test_params"_a.none() = nb::none(), "test_started"_a.none() = nb::none(),
          "test_finished"_a.none() = nb::none(), "result"_a.none() = nb::none(), "project"_a.none() = nb::none(),
          "pipeline"_a.none() = nb::none())
      .def_prop_ro("run_id",
                   [](const dbpy::ModelTestLogs& self) -> nb::object {
                     // An empty id means that none was stored and reads as None. Otherwise the
                     // size is passed explicitly, so an id of 16 bytes gives 16 bytes in Python
                     // even if some of them are zero.
                     if (self.row.run_id.empty()) return nb::none();
                     return nb::bytes(self.row.run_id.data(), self.row.run_id.size());
                   })
      .def_prop_ro("test_name", [](const dbpy::ModelTestLogs& self) { return dbpy::optional_str(self.row.test_name); })
      .def_prop_ro("test_params",
                   [](const dbpy::ModelTestLogs& self) { return dbpy::json_value(self.row.test_params); })
      .def_prop_ro("test_started",
                   [](const dbpy::ModelTestLogs& self) { return dbpy::python_time(self.row.test_started); })
      .def_prop_ro("test_finished",
                   [](const dbpy::ModelTestLogs& self) { return dbpy::python_time(self.row.test_finished); })
      .def_prop_ro("result", [](const dbpy::ModelTestLogs& self) { return dbpy::json_value(self.row.result); })
      .def_prop_ro("project", [](const dbpy::ModelTestLogs& self) { return dbpy::optional_str(self.row.project); })
      .def_prop_ro("pipeline", [](const dbpy::ModelTestLogs& self) { return dbpy::optional_str(self.row.pipeline); })
      .def("to_json", &dbpy::ModelTestLogs::to_json, "The row as a record of the JSON wire form.");
  logs.attr("__tablename__") = "test_logs";
  set_public_module(logs, kModels);

  nb::class_<dbpy::SchemaVersion, dbpy::Base> schema(m, "SchemaVersion", "The legacy numbered schema marker.");
  schema.def_ro("version", &dbpy::SchemaVersion::version).def("__repr__", &dbpy::SchemaVersion::repr);
  schema.attr("__tablename__") = "schema_version";
  set_public_module(schema, kModels);

  nb::class_<dbpy::TelemetryEvent, dbpy::Base> event(m, "TelemetryEvent",
                                                     "A usage event cached until the dashboard can be reached.");
  // The two ids and the timestamp are required and the three texts may be left out. Both ids are
  // read back with a fixed length of 16 and no None branch, unlike run_id above, so the row must
  // hold 16 bytes for each.
  event
      .def(
          "__init__",
          [](dbpy::TelemetryEvent* self, nb::handle user_id, nb::handle session_id, nb::handle timestamp,
             std::optional<std::string> event_type, std::optional<std::string> label,
             std::optional<std::string> pellar_token) {
            // The texts are by-value parameters and can be moved into the row; the handles are
            // only borrowed for the length of the call.
            new (self) dbpy::TelemetryEvent(dbpy::TelemetryEvent::from_values(
                user_id, session_id, timestamp, std::move(event_type), std::move(label), std::move(pellar_token)));
          },
          nb::kw_only(), "user_id"_a, "session_id"_a, "timestamp"_a, "event_type"_a.none() = nb::none(),
          "label"_a.none() = nb::none(), "pellar_token"_a.none() = nb::none())
      .def_prop_ro("user_id", [](const dbpy::TelemetryEvent& self) { return nb::bytes(self.row.user_id.data(), 16); })
      .def_prop_ro("session_id",
                   [](const dbpy::TelemetryEvent& self) { return nb::bytes(self.row.session_id.data(), 16); })
      .def_prop_ro("timestamp", [](const dbpy::TelemetryEvent& self) { return dbpy::python_time(self.row.timestamp); })
      .def_prop_ro("event_type",
                   [](const dbpy::TelemetryEvent& self) { return dbpy::optional_str(self.row.event_type); })
      .def_prop_ro("label", [](const dbpy::TelemetryEvent& self) { return dbpy::optional_str(self.row.label); })
      .def_prop_ro("pellar_token",
                   [](const dbpy::TelemetryEvent& self) { return dbpy::optional_str(self.row.pellar_token); })
      .def("to_json", &dbpy::TelemetryEvent::to_json, "The stored event as the dashboard's activity record.");
  event.attr("__tablename__") = "telemetry_event";
  set_public_module(event, kModels);
}

void bind_migrate(nb::module_& m) {
  // Deriving from ValueError lets callers that already handle bad values catch this error without
  // naming it.
  nb::object version_error = new_exception(m, "pellar_navlet.engine.db.migrate.MigrationVersionError",
                                           "A migration file name holds no version number.", PyExc_ValueError);
  common::py::register_python_error_type(common::ErrorKind::kMigrationVersionError, version_error);

  nb::class_<db::Migration> migration(m, "Migration", "One migration file of the packaged folder.");
  // The fields are read-only, which keeps the hash of a migration stable while it sits in a set or
  // dict. Equal migrations must hash alike, so the hashed tuple may not include a field that the
  // C++ comparison ignores.
  migration.def(nb::init<std::string, long long, bool>(), "name"_a, "version"_a, "webapi"_a)
      .def_ro("name", &db::Migration::name)
      .def_ro("version", &db::Migration::version)
      .def_ro("webapi", &db::Migration::webapi)
      .def("__eq__", [](const db::Migration& a, const db::Migration& b) { return a == b; })
      .def("__hash__",
           [](const db::Migration& self) { return nb::hash(nb::make_tuple(self.name, self.version, self.webapi)); })
      .def("__repr__", [](const db::Migration& self) {
        // Python's own repr quotes and escapes the name, and the flag is spelled out because
        // to_string would print 1 or 0. A file a.sql with version 3 and webapi false gives
        // Migration(name='a.sql', version=3, webapi=False).
        return "Migration(name=" + nb::cast<std::string>(nb::repr(nb::str(self.name.c_str()))) +
               ", version=" + std::to_string(self.version) + ", webapi=" + (self.webapi ? "True" : "False") + ")";
      });
  set_public_module(migration, kMigrate);

  m.def("get_available_migrations", &db::get_available_migrations, "migration_path"_a,
        "The migration files of a folder, in the order they apply.");
  m.def("get_applied_migrations", &dbpy::applied_migration_names, "session"_a, "all_migrations"_a, "is_web"_a,
        "The names of the files that count as applied.");
  // The caller owns the transaction and has to commit or roll back the session afterwards, in
  // contrast to apply_migrations_in_folder, which works with one transaction per file.
  m.def("execute_sql_file", &dbpy::execute_packaged_sql_file, "session"_a, "filename"_a,
        "Run the statements of a packaged migration file, without committing.");
  m.def("apply_migrations_in_folder", &dbpy::apply_pending_migrations, "session"_a, "migration_path"_a,
        "Apply the folder's pending migration files, each in its own transaction.");
  // Argument names are part of the Python interface, so renaming SessionClass would break callers
  // that pass it by keyword.
  m.def("migrate", &dbpy::migrate_engine_database, "engine"_a, "SessionClass"_a,
        "Create the tables, store the installation id and apply pending migrations.");
}

}  // namespace

// The package and its first module share a name, which gives the path engine.db.db used in kDb.
// Each submodule has to exist before its binder runs, because the binder attaches to it directly.
void bind_engine_db(nb::module_& engine) {
  nb::module_ db_package = def_submodule(engine, "db");
  nb::module_ db_module = def_submodule(db_package, "db");
  bind_db(db_module);
  nb::module_ models = def_submodule(db_package, "models");
  bind_models(models);
  nb::module_ serializer = def_submodule(db_package, "serializer");
  bind_json_column_writer(serializer, kSerializer, dbpy::kJsonEncoderKey, &dbpy::json_serializer);
  nb::module_ migrate = def_submodule(db_package, "migrate");
  bind_migrate(migrate);
}

}  // namespace pellar::bindings::engine_db_bind
