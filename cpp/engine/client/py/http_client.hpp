#pragma once

#include <optional>
#include <string>

#include "common/py/nb.hpp"
#include "common/http/http_client.hpp"

namespace pellar::engine::client::py {

// The dashboard client (module engine.client.http_client): log in with the dashboard
// account, upload activity records, upload daemon error records. Each call is one POST
// of a JSON body with the 5-second time-out, sent once. The base address is the setting
// DASHBOARD_BASE_URL and the account the settings DASHBOARD_EMAIL and DASHBOARD_PASSWORD,
// all read from the environment at each call (so that the daemon's .env file counts);
// with no base address there is no dashboard and nothing is sent.

constexpr long kHttpOk = 200;
constexpr long kHttpCreated = 201;
constexpr int kTimeoutSeconds = 5;

/// An answer of the dashboard: its status and body.
class Response {
 public:
  explicit Response(common::http::HttpResponse response) : response_(std::move(response)) {}

  long status_code() const { return response_.status; }
  const std::string& text() const { return response_.body; }
  /// The body decoded as JSON (`json.loads`).
  nb::object json() const;
  std::string repr() const;

 private:
  common::http::HttpResponse response_;
};

/// The configured base address, or none when DASHBOARD_BASE_URL is unset or blank.
std::optional<std::string> dashboard_base_url();

/// True for 200 and 201.
bool is_successful(long status);

/// The session key that the dashboard hands out for the account, or None when the login
/// is refused (any status but 200), the answer is not JSON, or nothing is configured.
nb::object login_to_dashboard(nb::object dashboard_url);

/// Uploads one activity record or a list of them; raises HTTPError carrying the answer
/// unless the status is 200 or 201.
Response send_user_telemetry_to_dashboard(nb::handle metrics, nb::handle session_key);

/// Uploads one daemon error record and returns the answer, whatever its status.
Response send_error_to_dashboard(nb::handle error_data, nb::handle session_key);

/// POSTs the JSON text of `payload` to the base address + `path`, with the GIL released
/// while the request is under way; the bearer header only when `session_key` is a text.
common::http::HttpResponse post_to_dashboard(const std::string& path, nb::handle payload, nb::handle session_key);

/// Raises the Python HTTPError for a refused answer.
[[noreturn]] void raise_http_error(const common::http::HttpResponse& response, const std::string& url);

}  // namespace pellar::engine::client::py
