#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::py {

// The daemon's own traffic with the dashboard: the run's telemetry object, the start-up
// upload of the events that earlier runs stored, and daemon error reports. None of it
// ever fails towards its caller, and with no dashboard configured none of it sends or
// keeps anything.

/// The run's `Telemetry`: the token of PELLAR_TOKEN, the anonymous user id (a random one
/// for this run when it cannot be derived, with a warning) and a new session id.
nb::object build_run_telemetry();

/// "Send the telemetry metrics to the dashboard." Uploads the stored events in one
/// request with the token attached and deletes exactly the rows it sent; failures are
/// logged at INFO level.
void send_stored_telemetry_to_dashboard(nb::handle telemetry);

/// Posts one daemon error record; a failure of the report is logged at INFO level.
void log_error_to_dashboard(nb::handle telemetry, nb::handle error_msg, nb::handle event_type, nb::handle label);

/// Writes the events that the run's telemetry holds in memory to the database.
void save_unsent_telemetry(nb::handle telemetry);

}  // namespace pellar::engine::daemons::py
