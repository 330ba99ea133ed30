/*
 * Converts records of the engine database between Python values and their stored form, and reads
 * or writes them through a session. On the way in, `from_values` and `set` turn values into JSON
 * text, time text and 16-byte ids; on the way out, `to_json` and `get` turn them back. Python
 * conversions run with the interpreter lock held and the database calls with it released, so the
 * order of the two matters in each function.
 */
#include "engine/db/py/records.hpp"

#include <algorithm>
#include <utility>

#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/uuid.hpp"
#include "engine/db/encoding.hpp"
#include "engine/db/models/config.hpp"
#include "common/sql/py/json_column.hpp"
#include "common/sql/py/stored_time.hpp"

namespace pellar::engine::db::py {

std::optional<std::string> storage_time(nb::handle value) {
  if (value.is_none()) return std::nullopt;
  return common::sql::py::storage_time_text(value);
}

nb::object python_time(const std::optional<std::string>& stored) {
  if (!stored) return nb::none();
  return common::py::cached_module("datetime").attr("datetime").attr("fromisoformat")(*stored);
}

std::string json_serializer(nb::handle obj) {
  // The encoder is looked up under its key on each call, so the binder must have stored it before
  // a JSON column is written.
  return common::sql::py::json_serializer(obj, common::py::held_object(kJsonEncoderKey));
}

std::optional<std::string> json_text(nb::handle value) {
  // None becomes an absent value, not the JSON text "null". `json_value` reads both back as None.
  if (value.is_none()) return std::nullopt;
  return json_serializer(value);
}

nb::object json_value(const std::optional<std::string>& text) {
  if (!text) return nb::none();
  return common::py::cached_module("json").attr("loads")(*text);
}

std::string id_bytes(nb::handle value, const char* column) {
  // The type is checked first because PyBytes_GET_SIZE does not check it and may be used on bytes
  // objects only.
  if (!PyBytes_Check(value.ptr()) || PyBytes_GET_SIZE(value.ptr()) != 16) {
    throw nb::type_error((std::string("The column ") + column + " takes the 16 bytes of a UUID.").c_str());
  }
  // The length is passed because an id may contain a zero byte, which would end a C string early.
  return std::string(PyBytes_AS_STRING(value.ptr()), 16);
}

nb::str run_id_text(const std::string& bytes) {
  // Bytes of another length are shown as ascii85 instead of failing. This check also keeps the
  // copy below within the 16 bytes of `id`.
  if (bytes.size() != 16) return nb::str(ascii85(bytes).c_str());
  common::UuidBytes id{};
  std::copy(bytes.begin(), bytes.end(), id.begin());
  return nb::str(common::uuid_text(id).c_str());
}

nb::object optional_str(const std::optional<std::string>& text) {
  if (!text) return nb::none();
  return nb::str(text->data(), text->size());
}

std::string Config::str() const {
  // Decoded before it is shown, so the stored text "abc" with its JSON quotes appears as key=abc,
  // and an absent value as key=None.
  nb::object shown = json_value(value);
  return "<PELLAR:Config " + key + "=" + nb::cast<std::string>(nb::str(shown)) + ">";
}

nb::object Config::get(Session& session, const std::string& key) {
  std::optional<std::string> text;
  {
    nb::gil_scoped_release release;
    text = models::Config::get(session, key);
  }
  // Decoding calls Python's json module, so it waits until the block above has taken the lock
  // back.
  return json_value(text);
}

void Config::set(Session& session, const std::string& key, nb::handle value) {
  // Must come before the release: the encoder is Python code and needs the lock.
  std::optional<std::string> text = json_text(value);
  nb::gil_scoped_release release;
  models::Config::set(session, key, text);
}

nb::object Config::get_current_project_id(Session& session) { return get(session, models::Config::kCurrentProject); }

nb::dict ModelTestLogs::to_json() const {
  // A missing time is written as null, so that one such row cannot fail a whole reply.
  nb::dict record;
  // The run id as the UUID text and the times in their stored form, which a filter of the
  // test logs takes back as they are.
  record["run_id"] = run_id_text(row.run_id);
  record["test_name"] = optional_str(row.test_name);
  // Decoded so that the reply nests the parameters as values, not as a string holding JSON.
  record["test_params"] = json_value(row.test_params);
  record["test_started"] = optional_str(row.test_started);
  record["test_finished"] = optional_str(row.test_finished);
  record["result"] = json_value(row.result);
  record["project"] = optional_str(row.project);
  record["pipeline"] = optional_str(row.pipeline);
  return record;
}

nb::dict TelemetryEvent::to_json() const {
  nb::dict record;
  // The two ids are raw bytes, which JSON cannot carry, so they are written as ascii85 text.
  record["userIndentifier"] = ascii85(row.user_id);
  record["sessionID"] = ascii85(row.session_id);
  record["eventType"] = optional_str(row.event_type);
  record["label"] = optional_str(row.label);
  record["timestamp"] = iso_from_storage(row.timestamp);
  record["accessToken"] = optional_str(row.pellar_token);
  return record;
}

void add_record(Session& session, nb::handle record) {
  if (nb::isinstance<ModelTestLogs>(record)) {
    // The insert works on a copy of the row, so it does not touch the Python-owned record while
    // the lock is released.
    std::vector<models::ModelTestLogs> rows{nb::cast<ModelTestLogs&>(record).row};
    {
      nb::gil_scoped_release release;
      models::insert_test_logs(session, rows);
    }
    // Copies the run id back after the insert, so that the caller's record shows the id its row
    // has in the copy.
    nb::cast<ModelTestLogs&>(record).row.run_id = rows[0].run_id;
  } else if (nb::isinstance<TelemetryEvent>(record)) {
    std::vector<models::TelemetryEvent> events{nb::cast<TelemetryEvent&>(record).row};
    nb::gil_scoped_release release;
    models::insert_telemetry_events(session, events);
  } else if (nb::isinstance<Config>(record)) {
    Config& config = nb::cast<Config&>(record);
    // An absent value is bound as an empty SqlValue, which keeps it apart from the JSON text
    // "null".
    SqlValue value = config.value ? SqlValue(*config.value) : SqlValue(std::monostate{});
    nb::gil_scoped_release release;
    session.execute("INSERT INTO config (key, value) VALUES (?, ?)", {config.key, value});
  } else {
    throw nb::type_error("Only records of the engine database can be added to its session.");
  }
}

ModelTestLogs ModelTestLogs::from_values(nb::handle run_id, nb::handle test_name, nb::handle test_params,
                                         nb::handle test_started, nb::handle test_finished, nb::handle result,
                                         nb::handle project, nb::handle pipeline) {
  // None gives an empty column; a value that is not a string makes the cast throw.
  auto text = [](nb::handle value) -> std::optional<std::string> {
    if (value.is_none()) return std::nullopt;
    return nb::cast<std::string>(value);
  };
  models::ModelTestLogs row;
  // Without a run id the field keeps its default, and the length check in `id_bytes` is not
  // reached.
  if (!run_id.is_none()) row.run_id = id_bytes(run_id, "run_id");
  row.test_name = text(test_name);
  row.test_params = json_text(test_params);
  row.test_started = storage_time(test_started);
  row.test_finished = storage_time(test_finished);
  row.result = json_text(result);
  row.project = text(project);
  row.pipeline = text(pipeline);
  // The empty braces initialise the `Base` part, which comes before `row` in the aggregate.
  return ModelTestLogs{{}, std::move(row)};
}

TelemetryEvent TelemetryEvent::from_values(nb::handle user_id, nb::handle session_id, nb::handle timestamp,
                                           std::optional<std::string> event_type, std::optional<std::string> label,
                                           std::optional<std::string> pellar_token) {
  std::optional<std::string> time = storage_time(timestamp);
  // `storage_time` is empty only for None, so this refuses exactly a missing timestamp and makes
  // the dereference below valid.
  if (!time) throw nb::type_error("A telemetry event needs its timestamp.");
  models::TelemetryEvent row{
      id_bytes(user_id, "user_id"), id_bytes(session_id, "session_id"), *time, std::move(event_type), std::move(label),
      std::move(pellar_token)};
  return TelemetryEvent{{}, std::move(row)};
}

}  // namespace pellar::engine::db::py
