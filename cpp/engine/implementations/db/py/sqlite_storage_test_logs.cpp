#include "engine/implementations/db/py/sqlite_storage_test_logs.hpp"

#include <climits>

#include "common/py/import_cache.hpp"
#include "engine/db/models/model_test.hpp"
#include "engine/db/py/db.hpp"
#include "engine/db/py/records.hpp"
#include "engine/entities/results/py/entity_test_result.hpp"
#include "common/py/uuid.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::engine::implementations::db::py {
namespace {

namespace models = engine::db::models;
using engine::db::Blob;
using engine::db::SqlValue;

constexpr const char* kResultFields[] = {"run_id",        "test_name", "test_params", "test_started",
                                         "test_finished", "result",    "project",     "pipeline"};

// A test result is taken by its fields, so any record that carries the eight of them
// can be stored.
bool is_test_result(nb::handle value) {
  if (PyList_Check(value.ptr()) || PyDict_Check(value.ptr())) return false;
  for (const char* field : kResultFields) {
    if (!nb::hasattr(value, field)) return false;
  }
  return true;
}

[[noreturn]] void refuse(nb::handle value) {
  nb::object type = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(value.ptr())));
  throw nb::value_error(
      ("'EntityTestResult' required as input, '" + nb::cast<std::string>(nb::str(type)) + "' provided").c_str());
}

bool is_table(nb::handle value) {
  nb::object modules = common::py::cached_module("sys").attr("modules");
  if (!nb::cast<bool>(modules.attr("__contains__")("pandas"))) return false;
  nb::object pandas = modules["pandas"];
  return nb::isinstance(value, pandas.attr("DataFrame")) || nb::isinstance(value, pandas.attr("Series"));
}

// A table as records through pandas' own JSON writer; cells without a JSON form are
// written as their text.
nb::object table_records(nb::handle value, bool drop_mask) {
  if (!is_table(value)) return nb::dict();
  return entities::results::py::json_records(value, drop_mask, true, nullptr);
}

// A test result's triple of frames is written by the result itself, which keeps the
// records for its reply; a triple holding a Series is written here.
nb::object result_value(nb::handle entity, nb::handle result) {
  if (!PyTuple_Check(result.ptr()) || PyTuple_GET_SIZE(result.ptr()) != 3) return nb::borrow(result);
  namespace results = entities::results::py;
  bool frames = PyTuple_CheckExact(result.ptr()) && nb::isinstance<results::EntityTestResult>(entity);
  for (Py_ssize_t i = 0; frames && i < 3; ++i) {
    nb::handle table(PyTuple_GET_ITEM(result.ptr(), i));
    frames = !is_table(table) || results::is_table(table);
  }
  if (frames) return nb::cast<results::EntityTestResult&>(entity).stored_tables();
  nb::dict tables;
  tables["segments"] = table_records(nb::handle(PyTuple_GET_ITEM(result.ptr(), 0)), true);
  tables["issues"] = table_records(nb::handle(PyTuple_GET_ITEM(result.ptr(), 1)), false);
  tables["issue_summary"] = table_records(nb::handle(PyTuple_GET_ITEM(result.ptr(), 2)), false);
  results::list_sets_in_order(tables);
  return tables;
}

std::optional<std::string> optional_text(nb::handle value) {
  if (value.is_none()) return std::nullopt;
  return nb::cast<std::string>(nb::str(value));
}

models::ModelTestLogs row_of(nb::handle entity) {
  models::ModelTestLogs row;
  nb::object run_id = entity.attr("run_id");
  row.run_id = engine::db::py::id_bytes(common::py::is_uuid(run_id) ? run_id.attr("bytes") : run_id, "run_id");
  row.test_name = optional_text(entity.attr("test_name"));
  row.test_params = engine::db::py::json_text(entity.attr("test_params"));
  row.test_started = engine::db::py::storage_time(entity.attr("test_started"));
  row.test_finished = engine::db::py::storage_time(entity.attr("test_finished"));
  row.result = engine::db::py::json_text(result_value(entity, entity.attr("result")));
  row.project = optional_text(entity.attr("project"));
  row.pipeline = optional_text(entity.attr("pipeline"));
  return row;
}

std::string shown(nb::handle value) {
  std::string text = nb::cast<std::string>(nb::repr(value));
  return text.size() > 80 ? text.substr(0, 77) + "..." : text;
}

// A text filter value as the UTF-8 the database holds. A lone surrogate (which JSON's
// "\udc80" escape can carry) is no character of any stored text, so such a value is refused.
std::string filter_text(nb::handle text) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size))
    return std::string(data, static_cast<std::size_t>(size));
  PyErr_Clear();
  std::string shown_text = common::py::printable_utf8(text);
  if (shown_text.size() > 80) shown_text = shown_text.substr(0, 77) + "...";
  throw nb::value_error(("The filter value '" + shown_text +
                         "' holds a lone surrogate, which is not a character any stored text can hold.")
                            .c_str());
}

// A run id as the UUID text of a reply (any form `uuid.UUID` reads), a UUID or its 16 bytes.
SqlValue run_id_value(nb::handle value) {
  if (PyBytes_Check(value.ptr())) return Blob{engine::db::py::id_bytes(value, "run_id")};
  nb::object id = nb::borrow(value);
  if (PyUnicode_Check(value.ptr())) {
    std::optional<common::UuidBytes> parsed = common::parse_uuid(common::py::utf8_of(value));
    if (!parsed) {
      throw nb::value_error(("The run_id filter takes the UUID text of a run, not " + shown(value) + ".").c_str());
    }
    return Blob{std::string(parsed->begin(), parsed->end())};
  }
  if (!common::py::is_uuid(id)) {
    throw nb::type_error(("The run_id filter takes the UUID text of a run, not " + shown(value) + ".").c_str());
  }
  nb::bytes bytes = id.attr("bytes");
  return Blob{std::string(bytes.c_str(), bytes.size())};
}

// A time as a datetime or as ISO 8601 text (with "T" or a space, as far as it goes),
// compared as the time it names: in the stored form, in UTC as the writers store it.
SqlValue time_value(nb::handle value, std::size_t column) {
  nb::handle datetime = common::py::cached_module("datetime").attr("datetime");
  nb::object time = nb::borrow(value);
  auto refuse = [&]() {
    throw nb::value_error(("The filter on '" + std::string(models::kTestLogColumns[column]) +
                           "' takes a time such as 2026-12-17 21:53:47.723079, not " + shown(value) + ".")
                              .c_str());
  };
  if (PyUnicode_Check(value.ptr())) {
    try {
      time = datetime.attr("fromisoformat")(value);
    } catch (nb::python_error& e) {
      if (!e.matches(PyExc_ValueError)) throw;
      refuse();
    }
  }
  if (!nb::isinstance(time, datetime)) refuse();
  if (!time.attr("tzinfo").is_none()) {
    time = time.attr("astimezone")(common::py::cached_module("datetime").attr("timezone").attr("utc"));
  }
  return *engine::db::py::storage_time(time);
}

// A filter value in its column's stored form: JSON columns compare JSON text, times
// their storage text, run ids their bytes; other values bind as they are.
SqlValue sql_value(nb::handle value, std::size_t column) {
  if (value.is_none()) return std::monostate{};
  if (models::is_json_column(column)) return engine::db::py::json_serializer(value);
  if (models::is_id_column(column)) return run_id_value(value);
  if (models::is_time_column(column)) return time_value(value, column);
  PyObject* raw = value.ptr();
  if (PyBool_Check(raw)) return static_cast<std::int64_t>(raw == Py_True);
  if (PyLong_Check(raw)) {
    int overflow = 0;
    long long integer = PyLong_AsLongLongAndOverflow(raw, &overflow);
    if (overflow != 0) throw nb::type_error("A filter value is too large for the database.");
    return static_cast<std::int64_t>(integer);
  }
  if (PyFloat_Check(raw)) return PyFloat_AS_DOUBLE(raw);
  if (PyUnicode_Check(raw)) return filter_text(value);
  if (PyBytes_Check(raw))
    return Blob{std::string(PyBytes_AS_STRING(raw), static_cast<std::size_t>(PyBytes_GET_SIZE(raw)))};
  if (nb::isinstance(value, common::py::cached_module("datetime").attr("datetime"))) {
    return *engine::db::py::storage_time(value);
  }
  nb::object type = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(raw))).attr("__name__");
  throw nb::type_error(("A filter value of type '" + nb::cast<std::string>(type) + "' cannot be compared.").c_str());
}

}  // namespace

SQLiteStorageTestLogs::SQLiteStorageTestLogs(std::shared_ptr<engine::db::Session> db_session)
    : db_session_(db_session ? std::move(db_session) : engine::db::py::get_session()) {}

void SQLiteStorageTestLogs::store(nb::handle test_results) {
  std::vector<models::ModelTestLogs> rows;
  if (PyList_Check(test_results.ptr())) {
    for (nb::handle entity : test_results) {
      if (!is_test_result(entity)) refuse(entity);
      rows.push_back(row_of(entity));
    }
  } else if (is_test_result(test_results)) {
    rows.push_back(row_of(test_results));
  } else {
    refuse(test_results);
  }
  nb::gil_scoped_release release;
  try {
    models::insert_test_logs(*db_session_, rows);
    db_session_->commit();
  } catch (...) {
    // All rows of the call or none; the session stays usable.
    db_session_->rollback();
    throw;
  }
}

std::vector<engine::db::py::ModelTestLogs> SQLiteStorageTestLogs::get(nb::args, nb::kwargs kwargs) {
  // Every name is checked before any value is read or any SQL is built.
  std::vector<models::TestLogFilter> filters;
  for (auto [key, value] : kwargs) {
    // A name that is not valid text (a lone surrogate) is shown escaped, as an unknown name.
    auto [column, op] = models::parse_filter_name(common::py::printable_utf8(key));
    filters.push_back({column, op, {}});
  }
  std::size_t index = 0;
  for (auto [key, value] : kwargs) {
    models::TestLogFilter& filter = filters[index++];
    bool many = filter.op == models::FilterOperator::kIn || filter.op == models::FilterOperator::kBetween;
    if (!many) {
      filter.values.push_back(sql_value(value, filter.column));
      continue;
    }
    if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr())) {
      throw nb::type_error(("The filter '" + common::py::printable_utf8(key) + "' takes a list of values.").c_str());
    }
    for (nb::handle item : value) filter.values.push_back(sql_value(item, filter.column));
  }
  std::vector<models::ModelTestLogs> rows;
  {
    nb::gil_scoped_release release;
    rows = models::select_test_logs(*db_session_, filters);
  }
  std::vector<engine::db::py::ModelTestLogs> records(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) records[i].row = std::move(rows[i]);
  return records;
}

nb::dict SQLiteStorageTestLogs::operator_map() {
  nb::dict map;
  map["eq"] = "=";
  map["ge"] = ">=";
  map["gt"] = ">";
  map["le"] = "<=";
  map["lt"] = "<";
  map["between"] = "BETWEEN";
  map["in"] = "IN";
  return map;
}

}  // namespace pellar::engine::implementations::db::py
