#pragma once

#include <optional>
#include <string>

#include "common/py/coroutine.hpp"
#include "common/py/nb.hpp"

namespace pellar::engine::daemons::py {

// The daemon's working life: `driver` announces readiness, then receives one request per
// turn and awaits `handle_message` for it, running the polling callbacks after every turn
// until the "exit" action.

/// Reads the launcher's token from the environment once, for the daemon's whole life.
void capture_daemon_token();

/// The token a request must carry, or nothing when the channel has none.
std::optional<std::string> expected_token();

/// The loop; returns after "exit".
common::py::CoroutineTask driver(nb::object context, nb::object subscriber);

/// Checks one request's shape, echoes its action and routes it to its handler.
common::py::CoroutineTask handle_message(nb::object action_json, nb::object context);

}  // namespace pellar::engine::daemons::py
