/*
 * Sends usage events to the dashboard and keeps those it cannot deliver, in the database if
 * possible and otherwise in the in-memory list `metrics_`. `event` drives this: it first moves
 * events left in memory to the database, then tries the upload, logging in when there is no
 * session key. Ordinary exceptions caught on the way end up in the debug log, while interrupts and
 * exits are rethrown. Database calls run without the GIL, so Python records are first copied into
 * native rows.
 */
#include "engine/telemetry/py/telemetry.hpp"

#include <exception>
#include <string>
#include <vector>

#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "common/py/python_errors.hpp"
#include "engine/client/py/http_client.hpp"
#include "engine/db/models/telemetry_event.hpp"
#include "engine/db/py/db.hpp"
#include "engine/db/py/records.hpp"
#include "engine/db/sql.hpp"
#include "engine/telemetry/py/metrics.hpp"

namespace pellar::engine::telemetry::py {
namespace {

namespace client = engine::client::py;

constexpr const char* kLoggerName = "pellar_navlet.engine.telemetry.telemetry";

const common::py::Logger& log() {
  static const common::py::Logger logger(kLoggerName);
  return logger;
}

// The ordinary error in flight as "Type: message"; anything else (an interrupt, an exit)
// goes on.
std::string ordinary_error_text(const std::exception_ptr& error) {
  // This needs the GIL, which the handlers calling it hold again: unwinding has already destroyed
  // any `gil_scoped_release` of the try block.
  nb::object exception = common::py::exception_to_python(error);
  if (!common::py::is_ordinary_exception(exception)) std::rethrow_exception(error);
  return common::py::exception_type_name(exception) + ": " + common::py::exception_text(exception);
}

// The caller's session, or the calling thread's engine-database session.
class SessionRef {
 public:
  explicit SessionRef(nb::handle db_session) {
    // Only a session from `get_session` is owned here. One passed in is merely pointed to, so its
    // Python object has to outlive this reference.
    if (db_session.is_none()) {
      owner_ = engine::db::py::get_session();
      session_ = owner_.get();
    } else {
      session_ = &nb::cast<engine::db::Session&>(db_session);
    }
  }
  engine::db::Session& operator*() const { return *session_; }

  void rollback_quietly() const {
    // This runs inside error handlers, where a failing rollback must not replace the error being
    // handled.
    try {
      nb::gil_scoped_release release;
      session_->rollback();
    } catch (const std::exception&) {
    }
  }

 private:
  std::shared_ptr<engine::db::Session> owner_;
  engine::db::Session* session_ = nullptr;
};

std::vector<engine::db::models::TelemetryEvent> rows_of(nb::handle records) {
  std::vector<engine::db::models::TelemetryEvent> rows;
  // Each row is copied out of its Python object, so the database code can use the rows after the
  // GIL is released.
  for (nb::handle record : records) rows.push_back(nb::cast<const engine::db::py::TelemetryEvent&>(record).row);
  return rows;
}

void insert_and_commit(engine::db::Session& session, const std::vector<engine::db::models::TelemetryEvent>& rows) {
  // The guard takes the GIL back on return and also when the insert or the commit throws.
  nb::gil_scoped_release release;
  engine::db::models::insert_telemetry_events(session, rows);
  session.commit();
}

// The body of a successful upload for the debug log: its JSON value when it is JSON,
// else its text; a success is a success either way.
std::string answer_for_log(const common::http::HttpResponse& response) {
  try {
    // A body that is not JSON raises a Python error, which is swallowed here; otherwise a
    // delivered event would be treated as failed and stored as well.
    return nb::cast<std::string>(nb::repr(client::Response(response).json()));
  } catch (nb::python_error&) {
    return response.body;
  }
}

}  // namespace

Telemetry::Telemetry(nb::object pellar_token, nb::object session_id, nb::object user_id)
    : session_key(nb::none()),
      pellar_token_(std::move(pellar_token)),
      session_id_(std::move(session_id)),
      user_id_(std::move(user_id)) {}

nb::object Telemetry::logger() { return log().object(); }

// Assigning a null slice deletes it, and the end bound is clipped to the list's length, so the
// same list object is emptied in place.
void Telemetry::flush() { PyList_SetSlice(metrics_.ptr(), 0, PY_SSIZE_T_MAX, nullptr); }

void Telemetry::save_all(nb::handle db_session) {
  // With nothing waiting, no database session is opened.
  if (nb::len(metrics_) == 0) return;
  SessionRef session(db_session);
  try {
    nb::list records;
    for (nb::handle event : metrics_) records.append(event.attr("to_model")());
    insert_and_commit(*session, rows_of(records));
    // The list is emptied only after the commit, so events whose save failed stay in memory for
    // the next attempt.
    flush();
  } catch (...) {
    std::string error = ordinary_error_text(std::current_exception());
    session.rollback_quietly();
    log().debug(error);
  }
}

nb::object Telemetry::select_all(nb::handle db_session) {
  SessionRef session(db_session);
  try {
    std::vector<engine::db::models::TelemetryEvent> rows;
    {
      // The inner block limits the time without the GIL to the read and the close; the Python
      // records below can be built only once it is held again.
      nb::gil_scoped_release release;
      rows = engine::db::models::read_telemetry_events(*session);
      (*session).close();
    }
    nb::list records;
    for (auto& row : rows) records.append(nb::cast(engine::db::py::TelemetryEvent{{}, std::move(row)}));
    return records;
  } catch (...) {
    log().debug(ordinary_error_text(std::current_exception()));
    // None marks a failed read, as distinct from the empty list of a table without rows.
    return nb::none();
  }
}

void Telemetry::delete_all(nb::handle db_session) {
  SessionRef session(db_session);
  try {
    nb::gil_scoped_release release;
    (*session).execute("DELETE FROM telemetry_event");
    (*session).commit();
  } catch (...) {
    std::string error = ordinary_error_text(std::current_exception());
    session.rollback_quietly();
    log().debug(error);
  }
}

void Telemetry::delete_events(nb::handle records) {
  SessionRef session(nb::none());
  try {
    // The conversion reads Python objects, so it has to come before the GIL is released on the
    // next line.
    std::vector<engine::db::models::TelemetryEvent> rows = rows_of(records);
    nb::gil_scoped_release release;
    engine::db::models::delete_telemetry_events(*session, rows);
    (*session).commit();
  } catch (...) {
    std::string error = ordinary_error_text(std::current_exception());
    session.rollback_quietly();
    log().debug(error);
  }
}

void Telemetry::save_or_cache_telemetry(nb::handle event) {
  // Neither the database nor its session may break the caller's work: the event is
  // then kept in memory.
  std::unique_ptr<SessionRef> session;
  // The session is opened inside the try block so that a database that cannot be opened also leads
  // to the in-memory list. The pointer is still null in that case, and the rollback is skipped.
  try {
    session = std::make_unique<SessionRef>(nb::none());
    nb::list records;
    records.append(event.attr("to_model")());
    insert_and_commit(**session, rows_of(records));
  } catch (...) {
    std::string error = ordinary_error_text(std::current_exception());
    if (session) session->rollback_quietly();
    log().debug(error);
    // The event waits here until the next call of `event` or `save_all` writes it to the database.
    metrics_.append(event);
  }
}

nb::object Telemetry::get_session_key() {
  // A key is fetched once and then reused. If the login gives None, the next call tries again.
  if (session_key.is_none()) {
    log().debug("Logging into telemetry dashboard.");
    session_key = client::login_to_dashboard(nb::none());
  }
  return session_key;
}

void Telemetry::event(nb::object event_type, nb::object label) {
  // Without a dashboard address the event is dropped: it is neither stored nor sent.
  if (!client::dashboard_base_url()) return;
  try {
    // `save_all` handles its own insert errors, but it opens the session before its try block;
    // this handler catches a failure there, so the new event is still sent.
    save_all(nb::none());
  } catch (...) {
    log().debug(ordinary_error_text(std::current_exception()));
  }
  nb::object timezone = common::py::cached_module("datetime").attr("timezone");
  nb::object now = common::py::cached_module("datetime").attr("datetime").attr("now")(timezone.attr("utc"));
  nb::object event =
      nb::cast(Event(std::move(event_type), std::move(label), user_id_, session_id_, now, pellar_token_));
  try {
    upload_or_cache(event);
    // When `upload_or_cache` returns normally, it has either sent the event or stored it itself.
    // Going on to the last line would store it twice; that line is meant for the case where an
    // exception cut the upload short.
    return;
  } catch (...) {
    log().debug(ordinary_error_text(std::current_exception()));
  }
  save_or_cache_telemetry(event);
}

// The guarded steps of `event`: any error they raise makes the caller store the event.
void Telemetry::upload_or_cache(nb::handle event) {
  if (session_key.is_none()) {
    log().debug("Logging into telemetry dashboard.");
    session_key = client::login_to_dashboard(nb::none());
  }
  // A login can end without a key and without an exception, so the result is tested again before
  // it is used.
  if (session_key.is_none()) {
    log().debug("Unable to get valid telemetry key. Caching telemetry event.");
    save_or_cache_telemetry(event);
    return;
  }
  log().debug("Obtained Session Key");
  common::http::HttpResponse response =
      client::post_to_dashboard("/api/activities", event.attr("to_json_dict")(), session_key);
  if (response.status == kHttpUnauthorised) {
    log().debug("Access key not authorized. Obtaining new session key");
    // The new key replaces the refused one in the member, so later events start with it.
    session_key = client::login_to_dashboard(nb::none());
    // A second refusal is an error: the caller stores the event. There is no third try.
    client::send_user_telemetry_to_dashboard(event.attr("to_json_dict")(), session_key);
  } else if (client::is_successful(response.status)) {
    log().debug(answer_for_log(response));
    log().debug("Telemetry event successfully sent to dashboard.");
  } else {
    // Other failure statuses do not throw, so the event is stored in this branch and the caller
    // sees a normal return.
    log().debug(client::Response(response).repr() + " " + response.body);
    log().debug("Unable to send event to dashboard. Caching telemetry event.");
    save_or_cache_telemetry(event);
  }
}

// A Python object held by this class has to be listed both here and in `clear`, or the collector
// cannot free cycles that run through it.
int Telemetry::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, session_key, metrics_, pellar_token_, session_id_, user_id_);
}

void Telemetry::clear() {
  session_key = nb::none();
  metrics_.clear();
  pellar_token_ = nb::none();
  session_id_ = nb::none();
  user_id_ = nb::none();
}

}  // namespace pellar::engine::telemetry::py
