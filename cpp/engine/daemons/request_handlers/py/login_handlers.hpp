#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::request_handlers::py {

// The login requests. Each answers {"type": "authenticated", "user": ...}: the login
// record under its field names with both tokens left out (null), since the daemon's
// channel is no place for them, or null when nobody is logged in. A stored login that
// cannot be read is answered as nobody and written on standard output.

/// "authenticate": the stored login at once, or a login started whose completion a
/// polling callback announces.
void handle_authenticate(nb::handle context);
/// "getAuthenticationState"
void handle_get_authentication_status(nb::handle publisher_socket);
/// "logout"
void handle_logout(nb::handle publisher_socket);

// The polling callback of one pending login: once the login is stored it takes itself
// off the context's callbacks and announces the user.
class AwaitUserLogin {
 public:
  void operator()(nb::handle context);
};

}  // namespace pellar::engine::daemons::request_handlers::py
