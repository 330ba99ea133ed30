/*
 * Holds the fields of one usage event as Python objects and turns them into other forms: a
 * database row, a dict of copies, the dashboard record and its JSON text. `to_json` serialises
 * what `to_json_dict` builds, while `to_model` goes its own way, with the ids as bytes and the
 * time in UTC. The comparison, `repr` and garbage collector methods each go through the same six
 * fields, so a new field has to be added to all of them.
 */
#include "engine/telemetry/py/metrics.hpp"

#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/json_codec.hpp"
#include "engine/db/py/records.hpp"

namespace pellar::engine::telemetry::py {
namespace {

// A UTC time for the row's storage text, which keeps no zone.
nb::object utc(nb::handle timestamp) {
  // A time without a zone is returned unchanged, so it is stored as if it were UTC already. One
  // with a zone is converted: 12:00+02:00 becomes 10:00+00:00.
  if (timestamp.attr("tzinfo").is_none()) return nb::borrow(timestamp);
  nb::object utc_zone = common::py::cached_module("datetime").attr("timezone").attr("utc");
  return timestamp.attr("astimezone")(utc_zone);
}

}  // namespace

Event::Event(nb::object event_type_, nb::object label_, nb::object user_id_, nb::object session_id_,
             nb::object timestamp_, nb::object pellar_token_)
    : event_type(std::move(event_type_)),
      label(std::move(label_)),
      user_id(std::move(user_id_)),
      session_id(std::move(session_id_)),
      timestamp(std::move(timestamp_)),
      pellar_token(std::move(pellar_token_)) {}

nb::object Event::to_model() const {
  // Arguments are computed before the call: an error while the call collects them aborts.
  nb::object user_bytes = user_id.attr("bytes");
  nb::object session_bytes = session_id.attr("bytes");
  nb::object time = utc(timestamp);
  return nb::type<engine::db::py::TelemetryEvent>()(
      nb::arg("user_id") = user_bytes, nb::arg("session_id") = session_bytes, nb::arg("timestamp") = time,
      nb::arg("event_type") = event_type, nb::arg("label") = label, nb::arg("pellar_token") = pellar_token);
}

nb::dict Event::to_dict() const {
  // Deep copies keep later changes to the dict, or to a mutable label inside it, from reaching the
  // event.
  nb::object deepcopy = common::py::cached_module("copy").attr("deepcopy");
  nb::dict fields;
  fields["event_type"] = deepcopy(event_type);
  fields["label"] = deepcopy(label);
  fields["user_id"] = deepcopy(user_id);
  fields["session_id"] = deepcopy(session_id);
  fields["timestamp"] = deepcopy(timestamp);
  fields["pellar_token"] = deepcopy(pellar_token);
  return fields;
}

nb::dict Event::to_json_dict() const {
  nb::dict record;
  // The ids go out as text, unlike the raw bytes of `to_model`. The token, type and label are put
  // in as they are, so `to_json` works only if they are values JSON can express.
  record["userIndentifier"] = nb::str(user_id);
  record["timestamp"] = timestamp.attr("isoformat")();
  record["sessionID"] = nb::str(session_id);
  record["accessToken"] = pellar_token;
  record["eventType"] = event_type;
  record["label"] = label;
  return record;
}

nb::object Event::to_json() const {
  std::string text = common::py::json_dumps(to_json_dict());
  return nb::str(text.c_str(), text.size());
}

nb::object Event::eq(nb::handle other) const {
  // NotImplemented lets Python try the other operand's comparison before it falls back to
  // identity.
  if (!nb::isinstance<Event>(other)) return nb::borrow(Py_NotImplemented);
  const Event& that = nb::cast<const Event&>(other);
  // Each `equal` runs Python's `==`, stops at the first difference and may raise whatever that
  // comparison raises.
  bool equal = event_type.equal(that.event_type) && label.equal(that.label) && user_id.equal(that.user_id) &&
               session_id.equal(that.session_id) && timestamp.equal(that.timestamp) &&
               pellar_token.equal(that.pellar_token);
  return nb::bool_(equal);
}

std::string Event::repr() const {
  auto shown = [](nb::handle value) { return nb::cast<std::string>(nb::repr(value)); };
  return "Event(event_type=" + shown(event_type) + ", label=" + shown(label) + ", user_id=" + shown(user_id) +
         ", session_id=" + shown(session_id) + ", timestamp=" + shown(timestamp) +
         ", pellar_token=" + shown(pellar_token) + ")";
}

// Reports the references held so that the collector can find cycles through an event; `clear` then
// breaks them.
int Event::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, event_type, label, user_id, session_id, timestamp, pellar_token);
}

void Event::clear() {
  // None is assigned rather than a null object, so the fields of a cleared event can still be
  // read.
  event_type = nb::none();
  label = nb::none();
  user_id = nb::none();
  session_id = nb::none();
  timestamp = nb::none();
  pellar_token = nb::none();
}

}  // namespace pellar::engine::telemetry::py
