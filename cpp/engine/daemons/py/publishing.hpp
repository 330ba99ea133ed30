#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::py {

// Everything the daemon says to the extension leaves through publish_json.

/// "Publish a dictionary as a JSON message using a ZeroMQ socket."
void publish_json(nb::handle adict, nb::handle publisher);

/// Publishes {"type": "pong", "result": null}.
void publish_pong_message(nb::handle publisher);

/// A reply dictionary with "type" first and "result" second.
nb::dict reply(const char* type, nb::handle result);

}  // namespace pellar::engine::daemons::py
