/*
 * Builds replies of a type and a result and hands them to a publisher's send_json. The pong and
 * the stored logs both go through reply and then publish_json, so the conversion by json_ready
 * happens in one place for both.
 */
#include "engine/daemons/py/publishing.hpp"

#include "common/py/json_ready.hpp"
#include "engine/implementations/db/py/sqlite_storage_test_logs.hpp"

namespace pellar::engine::daemons::py {

// Records such as the dataset metadata keep NaN as a value; in JSON text it is null.
void publish_json(nb::handle adict, nb::handle publisher) {
  publisher.attr("send_json")(common::py::json_ready(adict));
}

nb::dict reply(const char* type, nb::handle result) {
  nb::dict message;
  message["type"] = type;
  message["result"] = result;
  return message;
}

void publish_pong_message(nb::handle publisher) { publish_json(reply("pong", nb::none()), publisher); }

}  // namespace pellar::engine::daemons::py

namespace pellar::engine::daemons::py {

void publish_logs(nb::handle query_args, nb::handle publisher) {
  // nb::borrow does not check the type it is given, so anything but a dictionary has to be refused
  // here, before the query below takes it as keyword arguments.
  if (!PyDict_Check(query_args.ptr())) throw nb::type_error("The \"query_args\" of get_logs must be an object.");
  implementations::db::py::SQLiteStorageTestLogs storage(nullptr);
  nb::list records;
  for (const auto& row : storage.get(nb::borrow<nb::args>(nb::tuple()), nb::borrow<nb::kwargs>(query_args))) {
    records.append(row.to_json());
  }
  publish_json(reply("test_logs", records), publisher);
}

}  // namespace pellar::engine::daemons::py
