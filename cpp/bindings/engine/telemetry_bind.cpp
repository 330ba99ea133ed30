/*
 * Binds usage reporting: a replaceable base interface, the event record, the reporter that sends
 * or keeps events, and the helpers for an anonymous user id. Code can report through BaseTelemetry
 * alone, and Telemetry or a Python subclass can stand behind it. Base classes are registered
 * before the classes that derive from them, BaseTelemetry before Telemetry and Metric before
 * Event. Module and class share one logger accessor.
 */
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "engine/telemetry/py/base_telemetry.hpp"
#include "engine/telemetry/py/metrics.hpp"
#include "engine/telemetry/py/telemetry.hpp"
#include "engine/telemetry/py/utils.hpp"

namespace pellar::bindings::engine_telemetry_bind {
namespace {

namespace tel = engine::telemetry::py;

void bind_base_telemetry(nb::module_& m) {
  // PyBaseTelemetry is the trampoline: nanobind builds it when a Python subclass is instantiated,
  // so that C++ calls to `event` can reach the Python override. A plain BaseTelemetry would run
  // only the C++ body.
  nb::class_<tel::BaseTelemetry, tel::PyBaseTelemetry> base(m, "BaseTelemetry",
                                                            "The interface through which the engine reports activity.");
  base.def(nb::init<>())
      .def("event", &tel::BaseTelemetry::event, "event_type"_a.none(), "label"_a.none(), "Record one usage event.");
  set_public_module(base, "pellar_navlet.engine.telemetry.base_telemetry");
}

void bind_metrics(nb::module_& m) {
  constexpr const char* kMetrics = "pellar_navlet.engine.telemetry.metrics";
  nb::class_<tel::Metric> metric(m, "Metric", "The marker base of telemetry records.");
  metric.def(nb::init<>());
  set_public_module(metric, kMetrics);

  nb::class_<tel::Event, tel::Metric> event(m, "Event", nb::type_slots(common::py::gc_slots<tel::Event>),
                                            "One usage event of a daemon run.");
  // All six constructor arguments must be given, though any may be None. The names match the
  // attributes one to one, so a new field has to be added to the init type list, the argument list
  // and the attributes together.
  event
      .def(nb::init<nb::object, nb::object, nb::object, nb::object, nb::object, nb::object>(), "event_type"_a.none(),
           "label"_a.none(), "user_id"_a.none(), "session_id"_a.none(), "timestamp"_a.none(), "pellar_token"_a.none())
      .def_rw("event_type", &tel::Event::event_type)
      .def_rw("label", &tel::Event::label)
      .def_rw("user_id", &tel::Event::user_id)
      .def_rw("session_id", &tel::Event::session_id)
      .def_rw("timestamp", &tel::Event::timestamp)
      .def_rw("pellar_token", &tel::Event::pellar_token)
      .def("to_model", &tel::Event::to_model, "A new TelemetryEvent row of the engine database.")
      .def("to_dict", &tel::Event::to_dict, "The six fields by name, as copies.")
      .def("to_json_dict", &tel::Event::to_json_dict, "The dashboard's activity record.")
      .def("to_json", &tel::Event::to_json, "The activity record as one line of JSON.")
      .def("__eq__", &tel::Event::eq, "other"_a.none())
      .def("__repr__", &tel::Event::repr);
  // Python clears the hash by itself only when `__eq__` is in the class body; here it is added
  // afterwards, so the identity hash of `object` would remain. Two events that compare equal could
  // then sit side by side in a set. With None, `hash(event)` raises TypeError, which also suits a
  // record whose fields can change.
  event.attr("__hash__") = nb::none();
  set_public_module(event, kMetrics);
}

void bind_telemetry(nb::module_& m) {
  nb::class_<tel::Telemetry, tel::BaseTelemetry> telemetry(
      m, "Telemetry", nb::type_slots(common::py::gc_slots<tel::Telemetry>),
      "Sends a daemon run's usage events to the dashboard and keeps what it cannot send.");
  // The identifying values and the metrics are read-only from Python, while `_session_key` can be
  // assigned. The three storage methods take an optional database session and receive None when it
  // is left out.
  telemetry
      .def(nb::init<nb::object, nb::object, nb::object>(), "pellar_token"_a.none(), "session_id"_a.none(),
           "user_id"_a.none())
      .def_prop_ro("metrics", &tel::Telemetry::metrics)
      .def_prop_ro("user_id", &tel::Telemetry::user_id)
      .def_prop_ro("session_id", &tel::Telemetry::session_id)
      .def_prop_ro("_pellar_token", &tel::Telemetry::pellar_token)
      .def_rw("_session_key", &tel::Telemetry::session_key)
      .def_prop_ro("logger", [](const tel::Telemetry&) { return tel::Telemetry::logger(); })
      .def("flush", &tel::Telemetry::flush)
      .def("save_all", &tel::Telemetry::save_all, "db_session"_a.none() = nb::none())
      .def("select_all", &tel::Telemetry::select_all, "db_session"_a.none() = nb::none())
      .def("delete_all", &tel::Telemetry::delete_all, "db_session"_a.none() = nb::none())
      .def("save_or_cache_telemetry", &tel::Telemetry::save_or_cache_telemetry, "event"_a)
      .def("get_session_key", &tel::Telemetry::get_session_key)
      .def("event", &tel::Telemetry::event, "event_type"_a.none(), "label"_a.none());
  // Copied to the class as Python values; changing them from Python does not affect the constants
  // the C++ code uses.
  telemetry.attr("HTTP_OK") = tel::Telemetry::kHttpOk;
  telemetry.attr("HTTP_UNAUTHORISED") = tel::Telemetry::kHttpUnauthorised;
  set_public_module(telemetry, "pellar_navlet.engine.telemetry.telemetry");
}

void bind_utils(nb::module_& m) {
  m.def("get_anonymous_user_id", &tel::get_anonymous_user_id, "The installation's anonymous user id (a UUID).");
  m.def("_get_stable_node", &tel::get_stable_node);
  m.def("_get_or_create_fallback_id", &tel::get_or_create_fallback_id);
}

}  // namespace

void bind_engine_telemetry(nb::module_& engine) {
  nb::module_ package = def_submodule(engine, "telemetry");
  // This order matters: the base type has to be known to nanobind before bind_telemetry names it
  // as the parent.
  nb::module_ base = def_submodule(package, "base_telemetry");
  bind_base_telemetry(base);
  nb::module_ metrics = def_submodule(package, "metrics");
  bind_metrics(metrics);
  nb::module_ telemetry = def_submodule(package, "telemetry");
  bind_telemetry(telemetry);
  // The `logger` property wraps the same static accessor, in a lambda only because a property
  // getter is handed the instance.
  telemetry.attr("logger") = tel::Telemetry::logger();
  nb::module_ utils = def_submodule(package, "utils");
  bind_utils(utils);
}

}  // namespace pellar::bindings::engine_telemetry_bind
