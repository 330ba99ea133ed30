#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::common::http {

// One blocking HTTPS request with a JSON body, sent once: the transport of the dashboard
// client and of the LLM vendors' chat services. Certificates are verified and redirects are not followed. Plain http://
// is accepted only for a loopback host (a service on the same machine, such as a test stand-in). The time-out bounds
// the connection (name lookup included) and every wait for the answer: a transfer that stalls that long is abandoned.

struct HttpResponse {
  long status = 0;
  std::string body;
};

/// One POST: the address, the header lines besides the content type ("Name: value"), the
/// JSON body, what the failure texts call the service ("The <service> could not be
/// reached: ...") and, when the address comes from a setting, that setting's name, which
/// those texts give as what to check. Secrets travel only in `headers`, which no error
/// text repeats.
struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;
  std::string body;
  std::string service = "service";
  const char* address_setting = nullptr;
};

/// The limits of one transfer: `connect` bounds the connection (name lookup included),
/// `idle` the wait for each part of the answer, and `total` (when not zero) the whole
/// transfer. A set `cancelled` flag aborts the transfer within a fraction of a second.
struct TransferLimits {
  std::chrono::seconds connect{5};
  std::chrono::seconds idle{5};
  std::chrono::seconds total{0};
  const std::atomic<bool>* cancelled = nullptr;
  // The names of the settings behind `connect` and `idle`, when they are settings: the
  // failure text of a time-out names them.
  const char* connect_setting = nullptr;
  const char* idle_setting = nullptr;
};

/// Sends `request`. Fails with `IoError` when no answer arrives, `Cancelled` when the
/// flag stopped it, and `InvalidArgument` for an address that is not https (or loopback
/// http); any status is an answer.
HttpResponse post(const HttpRequest& request, const TransferLimits& limits);

/// The transfer was stopped because its caller gave up on it.
class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("The request was cancelled.") {}
};

/// POSTs `json_body` (content type application/json) to `url`, with
/// "Authorization: Bearer <token>" when `bearer` is given. Fails with `IoError` when no
/// answer arrives, and `InvalidArgument` for an address that is not https (or loopback
/// http); any status is an answer.
HttpResponse post_json(std::string_view url, std::string_view json_body, const std::optional<std::string>& bearer,
                       std::chrono::seconds timeout);

/// Whether `url` may be used: https, or http to 127.0.0.1, ::1 or localhost.
bool is_allowed_url(std::string_view url);

}  // namespace pellar::common::http
