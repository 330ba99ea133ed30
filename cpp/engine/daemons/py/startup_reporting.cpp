/*
 * Answers None and ignores every argument, so even a null handle is accepted here.
 */
#include "engine/daemons/py/startup_reporting.hpp"

namespace pellar::engine::daemons::py {

nb::object build_run_telemetry() { return nb::none(); }

void send_stored_telemetry(nb::handle) {}

void report_startup_error(nb::handle, const std::string&) {}

}  // namespace pellar::engine::daemons::py
