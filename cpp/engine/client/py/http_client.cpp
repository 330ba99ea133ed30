/*
 * Sends JSON to the dashboard in blocking POSTs and turns the answers into Python objects or
 * exceptions. Payloads are serialised while the GIL is held, and `post` releases it only for the
 * transfer. `login_to_dashboard` yields the key that the upload functions take as `session_key`; a
 * None key sends no bearer header. The uploads differ on refusal: activity records raise, error
 * records hand back the answer. No state is kept between calls.
 */
#include "engine/client/py/http_client.hpp"

#include <chrono>

#include "common/errors.hpp"
#include "common/py/environ.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/json_codec.hpp"
#include "common/py/python_errors.hpp"

namespace pellar::engine::client::py {

using common::http::HttpResponse;

namespace {

constexpr const char* kBaseUrlSetting = "DASHBOARD_BASE_URL";
constexpr const char* kEmailSetting = "DASHBOARD_EMAIL";
constexpr const char* kPasswordSetting = "DASHBOARD_PASSWORD";

// A blank value counts as unset, but a value with content is returned untrimmed, with any spaces
// around it.
std::optional<std::string> setting(const char* name) {
  std::optional<std::string> value = common::py::get_environ(name);
  if (!value || value->find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  return value;
}

std::string require_base_url() {
  std::optional<std::string> base = dashboard_base_url();
  if (!base) throw common::InvalidArgument("No dashboard is configured: DASHBOARD_BASE_URL is not set.");
  return *base;
}

std::optional<std::string> bearer_of(nb::handle session_key) {
  if (session_key.is_none()) return std::nullopt;
  return nb::cast<std::string>(session_key);
}

// The arguments are plain C++ values, so nothing here touches a Python object while the GIL is
// released; it is taken again when `release` goes out of scope, also on an exception.
HttpResponse post(const std::string& url, const std::string& body, std::optional<std::string> bearer) {
  nb::gil_scoped_release release;
  return common::http::post_json(url, body, bearer, std::chrono::seconds(kTimeoutSeconds));
}

std::string json_text(nb::handle payload) { return common::py::json_dumps(payload); }

}  // namespace

nb::object Response::json() const {
  return common::py::cached_module("json").attr("loads")(nb::str(response_.body.data(), response_.body.size()));
}

std::string Response::repr() const { return "<Response [" + std::to_string(response_.status) + "]>"; }

std::optional<std::string> dashboard_base_url() { return setting(kBaseUrlSetting); }

bool is_successful(long status) { return status == kHttpOk || status == kHttpCreated; }

nb::object login_to_dashboard(nb::object dashboard_url) {
  std::optional<std::string> base =
      dashboard_url.is_none() ? dashboard_base_url() : std::optional<std::string>(nb::cast<std::string>(dashboard_url));
  std::optional<std::string> email = setting(kEmailSetting);
  std::optional<std::string> password = setting(kPasswordSetting);
  if (!base || !email || !password) return nb::none();
  // The account goes in the body only; it is never written to a log.
  nb::dict account;
  account["email"] = nb::str(email->c_str(), email->size());
  account["password"] = nb::str(password->c_str(), password->size());
  HttpResponse response = post(*base + "/api/login", json_text(account), std::nullopt);
  // Only 200 counts here: a 201, which `is_successful` accepts, gives None.
  if (response.status != kHttpOk) return nb::none();
  nb::object decoded;
  try {
    decoded = Response(response).json();
  } catch (nb::python_error& error) {
    // `json.loads` reports malformed text with a subclass of ValueError; any other Python error
    // goes on to the caller.
    if (!error.matches(PyExc_ValueError)) throw;
    return nb::none();
  }
  if (!PyDict_Check(decoded.ptr())) throw nb::key_error("accessToken");
  PyObject* key = PyDict_GetItemString(decoded.ptr(), "accessToken");
  if (key == nullptr) throw nb::key_error("accessToken");
  // `PyDict_GetItemString` returns a borrowed reference; `nb::borrow` adds one of its own, so the
  // key outlives `decoded`.
  return nb::borrow(key);
}

HttpResponse post_to_dashboard(const std::string& path, nb::handle payload, nb::handle session_key) {
  std::string url = require_base_url() + path;
  return post(url, json_text(payload), bearer_of(session_key));
}

void raise_http_error(const HttpResponse& response, const std::string& url) {
  std::string message = std::to_string(response.status) + " Error for url: " + url;
  nb::object error = nb::borrow(common::py::python_error_type(common::ErrorKind::kHttpError))(
      nb::str(message.c_str(), message.size()));
  error.attr("response") = nb::cast(Response(response));
  // `nb::python_error` takes over the error currently set in the interpreter, so the exception
  // must be set before the throw.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw nb::python_error();
}

Response send_user_telemetry_to_dashboard(nb::handle metrics, nb::handle session_key) {
  // The full address is built here, not in `post_to_dashboard`, because the error message below
  // names it.
  std::string url = require_base_url() + "/api/activities";
  HttpResponse response = post(url, json_text(metrics), bearer_of(session_key));
  if (!is_successful(response.status)) raise_http_error(response, url);
  return Response(std::move(response));
}

Response send_error_to_dashboard(nb::handle error_data, nb::handle session_key) {
  return Response(post_to_dashboard("/api/daemon_errors", error_data, session_key));
}

}  // namespace pellar::engine::client::py
