#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pellar::engine::client {

// One blocking HTTPS request with a JSON body, sent once: the dashboard client's only
// transport. Certificates are verified and redirects are not followed. Plain http:// is
// accepted only for a loopback host (a service on the same machine, such as a test
// stand-in). The time-out bounds the connection (name lookup included) and every wait
// for the answer: a transfer that stalls that long is abandoned.

struct HttpResponse {
  long status = 0;
  std::string body;
};

/// POSTs `json_body` (content type application/json) to `url`, with
/// "Authorization: Bearer <token>" when `bearer` is given. Fails with `IoError` when no
/// answer arrives, and `InvalidArgument` for an address that is not https (or loopback
/// http); any status is an answer.
HttpResponse post_json(std::string_view url, std::string_view json_body, const std::optional<std::string>& bearer,
                       std::chrono::seconds timeout);

/// Whether `url` may be used: https, or http to 127.0.0.1, ::1 or localhost.
bool is_allowed_url(std::string_view url);

}  // namespace pellar::engine::client
