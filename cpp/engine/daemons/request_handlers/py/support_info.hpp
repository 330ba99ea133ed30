#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::request_handlers::py {

/// Publishes {"type": "getSupportInfo", "supportText": ...}: the platform, the
/// interpreter, whether a virtual environment is active, the package's version, the
/// anonymous user id and, when installed, the notebook front end's version.
void handle_support_info(nb::handle publisher_socket);

}  // namespace pellar::engine::daemons::request_handlers::py
