#pragma once

#include "common/py/nb.hpp"

namespace pellar::authenticate::py {

// The login flow (module pellar_navlet.authenticate): `authenticate` gives the stored
// login or starts a login server thread and, once its port is bound, opens the login
// page in the user's browser with the login's one-time nonce; `get_current_user` reads
// the session file once per process until a login or `logout` clears the cache.

/// "Start async authentication, returning existing authentication if present"
nb::object authenticate();
/// "Get current User details if present"
nb::object get_current_user();
/// "Deauth current user"
void logout();

/// Forgets the cached current user; callable from any thread.
void clear_current_user();

/// Makes the `AuthenticationThread` class (a `threading.Thread`) of `module`.
nb::object make_authentication_thread_class(nb::handle module);

}  // namespace pellar::authenticate::py
