#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::py {

// Everything the daemon says to the extension leaves through publish_json.

/// "Publish a dictionary as a JSON message using a ZeroMQ socket."
void publish_json(nb::handle adict, nb::handle publisher);

/// Publishes {"type": "pong", "result": null}.
void publish_pong_message(nb::handle publisher);

/// "Publish logs retrieved from a SQLite storage to a specified publisher socket."
/// {"type": "test_logs", "result": [...]} with the stored logs matching the filters of
/// `query_args`; nothing is published when the storage refuses a filter.
void publish_logs(nb::handle query_args, nb::handle publisher);

/// A reply dictionary with "type" first and "result" second.
nb::dict reply(const char* type, nb::handle result);

}  // namespace pellar::engine::daemons::py
