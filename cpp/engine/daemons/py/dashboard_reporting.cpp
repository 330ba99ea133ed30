/*
 * Builds the run's telemetry object and sends its stored events and error records to the
 * dashboard. Both senders return at once when telemetry is None or no dashboard address is set;
 * after that, their work runs in a try block that logs ordinary errors and lets others through.
 * Stored rows are read, sent and only then deleted, so an upload that throws leaves them in place.
 */
#include "engine/daemons/py/dashboard_reporting.hpp"

#include <exception>

#include "common/py/environ.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/uuid.hpp"
#include "engine/client/py/http_client.hpp"
#include "engine/telemetry/py/telemetry.hpp"
#include "engine/telemetry/py/utils.hpp"

namespace pellar::engine::daemons::py {
namespace {

namespace client = engine::client::py;
using engine::telemetry::py::Telemetry;

const common::py::Logger& log() {
  static const common::py::Logger logger("pellar_navlet.engine.daemons.utils");
  return logger;
}

// The ordinary error in flight as a Python object; anything else goes on.
nb::object ordinary_error(const std::exception_ptr& error) {
  // Needs an exception in flight, so it is called inside catch blocks. The rethrow passes on the
  // original C++ exception, not the Python object made from it.
  nb::object exception = common::py::exception_to_python(error);
  if (!common::py::is_ordinary_exception(exception)) std::rethrow_exception(error);
  return exception;
}

std::string described(nb::handle exception) {
  return common::py::exception_type_name(exception) + ": " + common::py::exception_text(exception);
}

nb::object held_or_new_key(nb::handle telemetry) {
  // Reuses the key the object already holds; get_session_key is called only when that attribute is
  // None.
  nb::object key = telemetry.attr("_session_key");
  return key.is_none() ? telemetry.attr("get_session_key")() : key;
}

}  // namespace

nb::object build_run_telemetry() {
  std::string token = common::py::get_environ("PELLAR_TOKEN").value_or("");
  nb::object user_id;
  // Both branches have to fill user_id: it starts as a null object and is handed to Telemetry
  // below.
  try {
    user_id = engine::telemetry::py::get_anonymous_user_id();
  } catch (...) {
    nb::object error = ordinary_error(std::current_exception());
    log().warning("Unable to derive the anonymous user id (" + described(error) +
                  "); this run reports under a random id.");
    user_id = common::py::new_uuid4();
  }
  return nb::cast(Telemetry(nb::str(token.c_str(), token.size()), common::py::new_uuid4(), user_id));
}

void send_stored_telemetry_to_dashboard(nb::handle telemetry) {
  if (telemetry.is_none() || !client::dashboard_base_url()) return;
  try {
    nb::object rows = telemetry.attr("select_all")();
    if (rows.is_none()) {
      log().info("The stored telemetry events could not be read.");
      return;
    }
    // With no rows, this returns before a session key is fetched or a request is made.
    if (nb::len(rows) == 0) return;
    nb::object key = held_or_new_key(telemetry);
    // The database keeps no token: the run's own goes with each record.
    nb::object token = nb::getattr(telemetry, "_pellar_token", nb::none());
    nb::list records;
    for (nb::handle row : rows) {
      nb::object record = row.attr("to_json")();
      record["accessToken"] = token;
      records.append(record);
    }
    client::Response response = client::send_user_telemetry_to_dashboard(records, key);
    // Reached only when the send did not throw. For a native Telemetry just the rows in hand are
    // deleted, so an event stored after select_all stays for a later upload; any other object is
    // asked to clear everything.
    if (nb::isinstance<Telemetry>(telemetry)) {
      nb::cast<Telemetry&>(telemetry).delete_events(rows);
    } else {
      telemetry.attr("delete_all")();
    }
    log().info(response.repr());
  } catch (...) {
    log().info(common::py::exception_text(ordinary_error(std::current_exception())));
  }
}

void log_error_to_dashboard(nb::handle telemetry, nb::handle error_msg, nb::handle event_type, nb::handle label) {
  if (telemetry.is_none() || !client::dashboard_base_url()) return;
  try {
    nb::dict record;
    nb::object user_id = telemetry.attr("user_id");
    nb::object session_id = telemetry.attr("session_id");
    // Python's str() turns ids that are objects, such as UUIDs, into text that JSON can carry.
    record["userId"] = nb::str(user_id);
    record["sessionId"] = nb::str(session_id);
    record["errorMessage"] = error_msg;
    record["eventType"] = event_type;
    record["label"] = label;
    client::send_error_to_dashboard(record, held_or_new_key(telemetry));
  } catch (...) {
    // The report comes from a failure path that has done its own work already: the
    // report's own failure must not end the request or the daemon.
    log().info("Unable to report the error to the dashboard: " +
               common::py::exception_text(ordinary_error(std::current_exception())));
  }
}

void save_unsent_telemetry(nb::handle telemetry) {
  // None fails this type test too, so it needs no check of its own.
  if (!nb::isinstance<Telemetry>(telemetry)) return;
  try {
    nb::cast<Telemetry&>(telemetry).save_all(nb::none());
  } catch (...) {
    log().info(common::py::exception_text(ordinary_error(std::current_exception())));
  }
}

}  // namespace pellar::engine::daemons::py
