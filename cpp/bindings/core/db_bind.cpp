/*
 * Builds the core.db Python package: schema description, record classes, sessions and queries,
 * migrations, JSON column writing, events and the handlers that store application objects. The
 * Record base is bound first, and the record classes are then stamped out from a numbered
 * template, each tied to a table name that is looked up in the schema. Sessions can be used
 * directly or through a scoped object that finds the calling thread's own session on each call.
 * Events go through a single bus instance, whose methods are published as module functions.
 * Several Python objects, such as the exceptions, the bus and the handlers module, are also handed
 * to C++ holders so that native code can reach the same objects.
 */
#include <nanobind/stl/shared_ptr.h>

#include "bindings/json_column_bind.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "common/sql/config_table.hpp"
#include "common/sql/encoding.hpp"
#include "common/str_cat.hpp"
#include "common/py/event_bus.hpp"
#include "core/db/py/handlers.hpp"
#include "core/db/py/record_binding.hpp"
#include "core/db/py/records.hpp"
#include "core/snapshots/py/abstract_scan.hpp"
#include "common/py/held_objects.hpp"
#include "core/db/py/session.hpp"
#include "core/db/schema.hpp"

namespace pellar::bindings::core_db_bind {
namespace {

namespace dbpy = core::db::py;
using core::db::find_table;

// The dotted paths under which the classes appear to Python. kModels is also the prefix that
// models_path extends, so the record modules need no constant of their own.
constexpr const char* kModels = "pellar_navlet.core.db.models";
constexpr const char* kSession = "pellar_navlet.core.db.models.session";
constexpr const char* kMigrate = "pellar_navlet.core.db.migrate";
constexpr const char* kSerializer = "pellar_navlet.core.db.serializer";
constexpr const char* kEvents = "pellar_navlet.core.db.events";

// Joins a module name to the models package: "scan" gives "pellar_navlet.core.db.models.scan".
std::string models_path(const char* module) { return common::str_cat(kModels, ".", module); }

// Binds the class of one table. N makes TableRecord<N> a distinct C++ type, and nanobind ties one
// Python class to each C++ type, so two tables must not share a number. The table and module names
// are separate arguments because they can differ, and because one module may hold several records.
// The class is returned so that the caller can add members.
template <std::size_t N>
nb::class_<dbpy::TableRecord<N>, dbpy::Record> record(nb::module_& m, const char* table, const char* module,
                                                      const char* doc) {
  // The table name must be one the schema knows, since the lookup result is dereferenced at once.
  // The Record base must be bound already, because this class derives from it.
  auto cls = dbpy::bind_record_class<N>(m, *find_table(table), doc);
  // The string from models_path is a temporary that lives until the end of this statement, so its
  // pointer is valid only during the call.
  set_public_module(cls, models_path(module).c_str());
  return cls;
}

void bind_base(nb::module_& m) {
  nb::class_<dbpy::Table> table(m, "Table", "One table of the library database's schema.");
  table.def_prop_ro("name", &dbpy::Table::name)
      .def_prop_ro("columns", &dbpy::Table::columns)
      .def("__repr__", &dbpy::Table::repr);
  set_public_module(table, models_path("base").c_str());
  nb::class_<dbpy::MetaData> metadata(m, "MetaData", "The tables of the library database.");
  // create_all makes no use of its MetaData receiver; the work depends only on the engine passed
  // in. The engine arrives as a shared_ptr, so it stays alive during the call even if Python drops
  // its own reference.
  metadata.def_prop_ro("tables", &dbpy::MetaData::tables)
      .def_prop_ro("sorted_tables", &dbpy::MetaData::sorted_tables)
      .def(
          "create_all",
          [](const dbpy::MetaData&, std::shared_ptr<common::sql::Engine> bind) { dbpy::create_all(bind); }, "bind"_a,
          "Create every table that the database lacks.");
  set_public_module(metadata, models_path("base").c_str());
  nb::class_<dbpy::RelationList> relation_list(m, "RelationList",
                                               nb::type_slots(common::py::gc_slots<dbpy::RelationList>),
                                               "The records of a one-to-many relation, kept in step with theirs.");
  // Changes go through append, remove and extend, which lets the C++ side keep the other end of
  // the relation in step. No item assignment or deletion is bound, so callers cannot go around
  // that. The reading methods forward to the inner items. For equality the other operand is first
  // turned into a list, so a tuple holding equal records in the same order compares equal too; it
  // has to be iterable.
  relation_list.def("append", &dbpy::RelationList::append, "item"_a)
      .def("remove", &dbpy::RelationList::remove, "item"_a)
      .def("extend", &dbpy::RelationList::extend, "items"_a)
      .def("__len__", [](const dbpy::RelationList& self) { return nb::len(self.items); })
      .def("__iter__", [](const dbpy::RelationList& self) { return nb::iter(self.items); })
      .def("__getitem__",
           [](const dbpy::RelationList& self, nb::handle index) -> nb::object {
             return self.items.attr("__getitem__")(index);
           })
      .def("__contains__",
           [](const dbpy::RelationList& self, nb::handle item) -> bool {
             return nb::cast<bool>(self.items.attr("__contains__")(item));
           })
      .def("__eq__", [](const dbpy::RelationList& self, nb::handle other) { return self.items.equal(nb::list(other)); })
      .def("__repr__", [](const dbpy::RelationList& self) { return nb::repr(self.items); });
  set_public_module(relation_list, models_path("base").c_str());
  // Record is the C++ base of each TableRecord, so this class must exist before the first record
  // is bound. Weak references are enabled so that a record can be tracked without being kept
  // alive.
  nb::class_<dbpy::Record> base(m, "Base", nb::type_slots(common::py::gc_slots<dbpy::Record>),
                                nb::is_weak_referenceable(), "The base of every record class of the library database.");
  // MetaData was bound above, which this conversion to a Python object needs. Record classes
  // inherit the attribute, so they all reach the one instance stored here.
  base.attr("metadata") = dbpy::MetaData{};
  set_public_module(base, models_path("base").c_str());
}

void bind_records(nb::module_& models) {
  nb::module_ charting = def_submodule(models, "charting");
  // The literal slot numbers run through this function without a gap from 0 to 18. A new record
  // takes an unused number, whichever module it belongs to.
  record<0>(charting, "chartsubmission", "charting",
            "Record whether chart summary data has been submitted for a given dataset");
  record<1>(charting, "datafeatureprofile", "charting", "Record data profile for a feature in a dataset");

  nb::module_ config_module = def_submodule(models, "config");
  // The class is kept in a variable because constants are attached to it after its methods. Its
  // static methods take the session explicitly, so they work in whatever unit of work the caller
  // has open.
  auto config = record<2>(config_module, "config", "config", "Persistent user configuration lives in this database");
  config.def("__str__", &dbpy::config_str)
      .def_static("get", &dbpy::config_get, "session"_a, "key"_a, "Get configuration value")
      .def_static("set", &dbpy::config_set, "session"_a, "key"_a, "value"_a.none(),
                  "Set a configuration value and commit")
      .def_static("get_current_project_id", &dbpy::config_get_current_project_id, "session"_a,
                  "Get the current project id");
  // The keys are copied from ConfigTable and not spelled out again, so Python and C++ code look up
  // the same configuration rows.
  config.attr("CURRENT_PROJECT") = common::sql::ConfigTable::kCurrentProject;
  config.attr("UUID") = common::sql::ConfigTable::kUuid;
  config.attr("TELEMETRY_ENABLED") = common::sql::ConfigTable::kTelemetryEnabled;

  nb::module_ contributor = def_submodule(models, "contributor");
  record<3>(contributor, "contributor", "contributor", "One user's access to one project.")
      .def("__json__", &dbpy::record_json_fields);

  nb::module_ data = def_submodule(models, "data");
  record<4>(data, "data", "data", "One dataset, identified by its name and its checksum.");
  record<5>(data, "dataconfig", "data", "The library configuration in force when a dataset was stored.");

  nb::module_ model = def_submodule(models, "model");
  record<6>(model, "model", "model", "Model record representing a users model");

  nb::module_ migration = def_submodule(models, "migration");
  record<7>(migration, "migration", "migration", "Define which migrations have been applied to this database");

  nb::module_ project_module = def_submodule(models, "project");
  record<8>(project_module, "project", "project", "An Pellar Project Record")
      .def("__json__", &dbpy::record_json_fields)
      .def_static("to_db", &dbpy::project_to_db, "session"_a, "project"_a, "Create a db record from a user project");

  nb::module_ scan = def_submodule(models, "scan");
  // One enum object is made, published in the scan module and then passed on to hold_column_enum.
  // Creating a second enum for the columns would break identity checks, since members of two
  // separate Python enums are not equal even when their names match.
  scan.attr("ScanStatus") = dbpy::make_scan_status(models_path("scan").c_str());
  dbpy::hold_column_enum("ScanStatus", scan.attr("ScanStatus"));
  scan.attr("SCAN_TYPE_MAP") = core::snapshots::py::scan_type_map();
  // The scan module holds the records numbered 9 to 15. Only the scan gets a computed duration, a
  // read-only property worked out by scan_duration and not a value to be assigned.
  record<9>(scan, "scan", "scan", "Information and results about a scan")
      .def_prop_ro("duration", &dbpy::scan_duration, "The run's length in seconds (0 without both times).");
  record<10>(scan, "scanconfig", "scan", "The configuration a scan ran with.");
  record<11>(scan, "scantype", "scan", "A kind of scan.");
  record<12>(scan, "issue", "scan", "Issues found during a scan");
  record<13>(scan, "metric", "scan", "Metric Results");
  record<14>(scan, "segment", "scan", "Segments associated with issues").def("__repr__", &dbpy::segment_repr);
  record<15>(scan, "issueaggregate", "scan", "Aggregate of same type of issues found during a scan");

  nb::module_ schemaversion = def_submodule(models, "schemaversion");
  // The table is called schema_version but its module schemaversion, so the two arguments must not
  // be merged into one. The same goes for the table users in the module user.
  record<16>(schemaversion, "schema_version", "schemaversion", "Define the database schema version")
      .def("__repr__", &dbpy::schema_version_repr);

  nb::module_ snapshot = def_submodule(models, "snapshot");
  record<17>(snapshot, "snapshot", "snapshot", "A snapshot of datasets and a model that scans run on.")
      .def("__json__", &dbpy::record_json_fields);

  nb::module_ user = def_submodule(models, "user");
  // identity reads the column at position 0, so the user id has to stay the first column of the
  // users table; inserting another before it would change what identity returns. get_current_user
  // takes a session from the caller, whereas lookup and identify take only the value to search
  // for.
  record<18>(user, "users", "user", "A user of the library.")
      .def("__json__", &dbpy::record_json_fields)
      .def("__repr__", &dbpy::user_repr)
      .def_prop_ro("rolenames", &dbpy::user_rolenames, "The role names, split at \",\".")
      .def_prop_ro(
          "identity", [](nb::handle self) { return dbpy::get_column(self, 0); }, "The user's id.")
      .def_static("get_current_user", &dbpy::user_get_current_user, "session"_a, "Default user is 'demo'")
      .def_static("lookup", &dbpy::user_lookup, "username"_a, "The user of that name, or None.")
      .def_static("identify", &dbpy::user_identify, "user_id"_a, "The user of that id, or None.");

  nb::module_ template_module = def_submodule(models, "__template__");
  // The template record uses a named slot in place of a literal number; the constant must differ
  // from the numbers above.
  record<dbpy::kTemplateSlot>(template_module, "template", "__template__", "The pattern of a new record.");
}

void bind_session(nb::module_& m) {
  // The exception class is created once and held under a key, so that C++ code can raise the very
  // class that Python code imports and catches.
  common::py::hold_object(dbpy::kNoResultFound,
                          new_exception(m, "pellar_navlet.core.db.models.session.NoResultFound",
                                        "A query found no row where one was required.", PyExc_Exception));
  // Both exceptions derive directly from Exception and not from each other, so a caller who wants
  // to handle either case has to name both.
  common::py::hold_object(dbpy::kMultipleResultsFound,
                          new_exception(m, "pellar_navlet.core.db.models.session.MultipleResultsFound",
                                        "A query found several rows where at most one was allowed.", PyExc_Exception));

  nb::class_<dbpy::LibrarySession> session(m, "Session", nb::type_slots(common::py::gc_slots<dbpy::LibrarySession>),
                                           "One thread's unit of work on the library database.");
  // These are the same free functions that ScopedSession calls below, so a change in one of them
  // affects both ways of using a session.
  session.def("add", &dbpy::session_add, "instance"_a, "Add a record, and on flush every new record it links to.")
      .def("add_all", &dbpy::session_add_all, "instances"_a)
      .def("get", &dbpy::session_get, "entity"_a, "ident"_a, "The record with that primary key, or None.")
      .def("query", &dbpy::session_query, "entity"_a, "A query over the records of one class.")
      .def("flush", &dbpy::session_flush, "Write what is pending, in one transaction with what follows.")
      .def("commit", &dbpy::session_commit)
      .def("rollback", &dbpy::session_rollback)
      .def("close", &dbpy::session_close);
  set_public_module(session, kSession);

  nb::class_<dbpy::Query> query(m, "Query", nb::type_slots(common::py::gc_slots<dbpy::Query>),
                                "Records of one class selected by column values.");
  // filter_by hands back a query, so conditions can be chained before one of the fetching methods
  // is called. No conditions other than equality are offered here.
  query.def("filter_by", &dbpy::query_filter_by, "A narrower query: every given column equals its value.")
      .def("all", &dbpy::query_all)
      .def("first", &dbpy::query_first)
      .def("one_or_none", &dbpy::query_one_or_none)
      .def("one", &dbpy::query_one)
      .def("count", &dbpy::query_count);
  set_public_module(query, kSession);

  nb::class_<dbpy::ScopedSession> scoped(m, "ScopedSession", nb::type_slots(common::py::gc_slots<dbpy::ScopedSession>),
                                         "Every thread's own session, through one object.");
  // Each method asks thread_session for the session of the calling thread and then acts on it; the
  // scoped object is not itself a unit of work. If thread A adds a record and thread B calls
  // commit on the same object, B commits its own session and A's record stays pending. Calling the
  // object returns the thread's session for direct use.
  scoped.def("__call__", &dbpy::thread_session, "The calling thread's session.")
      .def(
          "add", [](nb::handle self, nb::handle r) { dbpy::session_add(dbpy::thread_session(self), r); }, "instance"_a)
      .def(
          "add_all", [](nb::handle self, nb::handle r) { dbpy::session_add_all(dbpy::thread_session(self), r); },
          "instances"_a)
      .def(
          "get",
          [](nb::handle self, nb::handle c, nb::handle k) {
            return dbpy::session_get(dbpy::thread_session(self), c, k);
          },
          "entity"_a, "ident"_a)
      .def(
          "query", [](nb::handle self, nb::handle c) { return dbpy::session_query(dbpy::thread_session(self), c); },
          "entity"_a)
      .def("flush", [](nb::handle self) { dbpy::session_flush(dbpy::thread_session(self)); })
      .def("commit", [](nb::handle self) { dbpy::session_commit(dbpy::thread_session(self)); })
      .def("rollback", [](nb::handle self) { dbpy::session_rollback(dbpy::thread_session(self)); })
      .def("close", [](nb::handle self) { dbpy::session_close(dbpy::thread_session(self)); });
  set_public_module(scoped, kSession);

  // The attribute is set before the module is handed to keep_session_module, so code that reaches
  // the module that way finds _Session present, with None as its starting value.
  m.attr("_Session") = nb::none();
  dbpy::keep_session_module(m);
  m.def(
      "_capture_dsn",
      []() {
        // The two fields are returned as a plain tuple, data folder first and database file
        // second, so the location struct needs no Python class. Callers unpack by position, which
        // makes this order part of the interface.
        dbpy::LibraryLocation location = dbpy::capture_dsn();
        return nb::make_tuple(location.user_data_dir, location.sqlite_db_path);
      },
      "Fix the database URL from the environment; returns the data folder and the default file.");
  // This has to be called before something asks for the engine, because the engine is made on
  // first use and then kept for the process.
  m.def("_use_dsn", &dbpy::use_dsn, "dsn"_a, "Point the process at another database URL before its first use.");
  m.def("get_dsn", &dbpy::get_dsn, "The library database's URL.");
  m.def("get_engine", &dbpy::get_engine, "The process's engine of the library database, made on first use.");
  m.def("get_session_factory", &dbpy::get_session_factory, "The per-thread session factory, made on first use.");
  m.def("get_session", &dbpy::get_session, "The per-thread session factory; the first call migrates the database.");
  m.def("close_session", &dbpy::close_session, "Close the calling thread's session.");
  m.def("_generate_shortuuid", &common::sql::short_uuid, "Generates a short uuid string");
  m.def("on_connect", &dbpy::on_connect, "dbapi_connection"_a, "_connection_record"_a.none(),
        "Register shortuuid() on a new SQLite connection.");
}

void bind_migrate(nb::module_& m) {
  // The value class is bound ahead of the functions, so that it is already known to nanobind
  // whenever one of them has to pass such a value to or from Python.
  dbpy::bind_migration_value_class(m);
  m.def("migrate", &dbpy::run_migrate, "engine"_a, "SessionClass"_a,
        "Connect to the db and ensure the tables are current");
  m.def("apply_migrations_in_folder", &dbpy::apply_folder, "session"_a, "migration_path"_a,
        "Apply all migrations missing from folder");
  m.def("get_available_migrations", &dbpy::available_migrations, "migration_path"_a,
        "Find a list of migration files ordered by (version, webapi)");
  // All three arguments are required, and is_web has no default, so a caller has to decide which
  // kind of migration is being asked about.
  m.def("get_applied_migrations", &dbpy::applied_migrations, "session"_a, "all_migrations"_a, "is_web"_a,
        "Which migrations have been applied already?");
  m.def("execute_sql_file", &dbpy::run_sql_file, "session"_a, "filename"_a,
        "Execute a SQL file from the db/migrations folder");
}

void bind_events(nb::module_& m) {
  m.attr("Events") = common::py::make_events_enum(kEvents);
  nb::class_<common::py::EventBus> bus(m, "EventBus", nb::type_slots(common::py::gc_slots<common::py::EventBus>),
                                       "The process's registries of event handlers.");
  // register_handler does not own its handler, so the caller must keep a reference for as long as
  // the handler should run; a lambda passed inline has no other owner. The constructor is public,
  // but the module-level functions below stay tied to the one instance made here.
  bus.def(nb::init<>())
      .def("handle_event", &common::py::EventBus::handle_event, "event"_a, "args"_a,
           "Raise an event: run its handlers, then the global ones.")
      .def("register_handler", &common::py::EventBus::register_handler, "event_type"_a, "handler"_a,
           "Add a handler of one event, without owning it.")
      .def("add_global_handler", &common::py::EventBus::add_global_handler, "handler"_a,
           "Add a handler of every event.")
      .def("remove_global_handler", &common::py::EventBus::remove_global_handler, "handler"_a,
           "Remove a handler of every event; False when it was not there.");
  set_public_module(bus, kEvents);
  // The bus is created by calling the Python class, which yields a proper Python object whose
  // bound methods can be published. hold_event_bus receives the same object, so events raised from
  // C++ and from Python meet in one set of registries.
  nb::object instance = bus();
  m.attr("_bus") = instance;
  common::py::hold_event_bus(instance);
  // These names are bound once, at import. Assigning something new to EVENT_HANDLERS on the module
  // changes only the module attribute; the bus goes on using its own member.
  m.attr("EVENT_HANDLERS") = nb::cast<common::py::EventBus&>(instance).handlers;
  m.attr("GLOBAL_HANDLERS") = nb::cast<common::py::EventBus&>(instance).global_handlers;
  // These are bound methods of the instance, so callers need no bus argument, and each of them
  // keeps the bus alive.
  m.attr("handle_event") = instance.attr("handle_event");
  m.attr("register_handler") = instance.attr("register_handler");
  m.attr("add_global_handler") = instance.attr("add_global_handler");
  m.attr("remove_global_handler") = instance.attr("remove_global_handler");
}

void bind_handlers(nb::module_& m) {
  // The module object itself is held under a key before its functions are added, which works
  // because the holder refers to the module and not to a snapshot of its contents.
  common::py::hold_object(dbpy::kDbHandlersModuleKey, m);
  m.def("register_db_handlers", &dbpy::register_db_handlers, "Bind every database handler to its event.");
  m.def("push_content_to_dashboard", &dbpy::push_content_to_dashboard, "record"_a.none());
  m.def("store_created_project", &dbpy::store_created_project, "project"_a, "Save newly created project to database");
  m.def("store_updated_project", &dbpy::store_updated_project, "project"_a, "Update a project record");
  m.def("store_updated_kpis", &dbpy::store_updated_kpis, "project"_a, "kpis"_a.none(),
        "Update the KPIs on the project record");
  m.def("validate_permissions_to_run_pipeline", &dbpy::validate_permissions_to_run_pipeline, "project"_a,
        "Set project.run_validated for the current user (a local convenience, not access control).");
  m.def("assign_final_pipeline", &dbpy::assign_final_pipeline, "pipeline"_a,
        "Assign the given pipeline to the current pipeline");
  // When no row matches, the result is a new record that is not yet saved, so the caller has to
  // add it to the session and commit. get_record below returns None in that case and creates
  // nothing.
  m.def("get_or_create", &dbpy::get_or_create, "session"_a, "record_type"_a, "values"_a,
        "The first row with these column values, or a new unsaved one.");
  m.def("get_record", &dbpy::get_record, "session"_a, "record_type"_a, "values"_a,
        "The first row with these column values, or None.");
  m.def("store_created_dataset", &dbpy::store_created_dataset, "adataset"_a, "Save newly created dataset to database");
  m.def("store_created_snapshot", &dbpy::store_created_snapshot, "snapshot"_a, "Store a created snapshot");
  m.def("_join_significant_features", &dbpy::join_significant_features, "names"_a);
  m.def("_split_significant_features", &dbpy::split_significant_features, "text"_a.none());
  m.def("scan_started", &dbpy::scan_started, "snapshot"_a, "scan_ref"_a, "scan_type"_a);
  // The first argument of scan_finished and scan_execution_finished may be None but still has to
  // be passed, because later arguments follow it by position. They differ in the third argument:
  // pipelines for the former, a scan result for the latter.
  m.def("scan_finished", &dbpy::scan_finished, "_"_a.none(), "scan_record"_a, "pipelines"_a,
        "scan_function"_a.none() = nb::none());
  m.def("scan_execution_finished", &dbpy::scan_execution_finished, "_"_a.none(), "scan_record"_a, "scan_result"_a,
        "scan_function"_a.none() = nb::none());
  m.def("scan_failed", &dbpy::scan_failed, "scan_record"_a,
        "Record a scan whose work raised: FAILED, with its end time.");
  m.def("get_metric_from_pipeline", &dbpy::get_metric_from_pipeline, "pipeline"_a.none(), "metric_type"_a);
  m.def("create_segment_record", &dbpy::create_segment_record, "asegment"_a);
  m.def("metric_name", &dbpy::metric_name, "issue_metric"_a.none());
  m.def("create_issue_record", &dbpy::create_issue_record, "segments"_a, "aissue"_a);
  m.def("create_issueaggregate_record", &dbpy::create_issueaggregate_record, "aissue_aggregate"_a);
  m.def("create_metric_record", &dbpy::create_metric_record, "metric_dict"_a);
}

}  // namespace

void bind_core_db(nb::module_& core) {
  nb::module_ package = def_submodule(core, "db");
  nb::module_ models = def_submodule(package, "models");
  nb::module_ base = def_submodule(models, "base");
  // The base comes before the records because each record class derives from Record, which
  // nanobind must know by then. The models module is created before both, since base and the
  // record modules are its children.
  bind_base(base);
  bind_records(models);
  nb::module_ session = def_submodule(models, "session");
  bind_session(session);
  nb::module_ migrate = def_submodule(package, "migrate");
  bind_migrate(migrate);
  nb::module_ serializer = def_submodule(package, "serializer");
  // The JSON writer is bound by a shared helper, which is given the public path, the key of the
  // encoder and the function that does the serialising.
  bind_json_column_writer(serializer, kSerializer, dbpy::kJsonEncoderKey, &dbpy::json_serializer);
  nb::module_ events = def_submodule(package, "events");
  bind_events(events);
  nb::module_ handlers = def_submodule(package, "handlers");
  bind_handlers(handlers);
}

}  // namespace pellar::bindings::core_db_bind
