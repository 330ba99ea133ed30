#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::telemetry::py {

// The anonymous user id of the installation (module engine.telemetry.utils). The
// hardware address comes from Python's `uuid.getnode`, whose lookup answers a random
// multicast value on a host without one.

/// The host's 48-bit hardware address, or None when the lookup's value is a random one.
nb::object get_stable_node();

/// The UUID kept in `pellar-userid.txt` of the configuration folder, made on first use;
/// an id that cannot be saved is returned all the same.
nb::object get_or_create_fallback_id();

/// The installation's anonymous user id, a UUID.
nb::object get_anonymous_user_id();

}  // namespace pellar::engine::telemetry::py
