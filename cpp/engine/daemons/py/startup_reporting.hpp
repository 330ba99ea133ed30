#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::py {

// Start-up's use of telemetry: the run's telemetry object, the upload of events cached
// by earlier runs, and the report of a start-up failure to the dashboard. Until the
// telemetry subsystem is present there is no dashboard to talk to: the run's telemetry
// is None and the other two do nothing.

/// The run's telemetry object.
nb::object build_run_telemetry();

/// Uploads the events that earlier runs cached; its own failures stay inside it.
void send_stored_telemetry(nb::handle telemetry);

/// Reports a start-up failure ("main" event, empty label).
void report_startup_error(nb::handle telemetry, const std::string& error_msg);

}  // namespace pellar::engine::daemons::py
