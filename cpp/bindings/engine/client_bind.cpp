/*
 * Exposes the dashboard HTTP client to Python: an exception type, the Response class, a few
 * constants and three request functions. The exception is created first and registered for
 * ErrorKind::kHttpError, which ties C++ errors of that kind to the Python type.
 */
#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/python_errors.hpp"
#include "engine/client/py/http_client.hpp"

namespace pellar::bindings::engine_client_bind {
namespace {

namespace client = engine::client::py;

constexpr const char* kHttpClient = "pellar_navlet.engine.client.http_client";

void bind_http_client(nb::module_& m) {
  // Derives from OSError, so Python code that catches OSError also catches a refused request.
  nb::object http_error = new_exception(m, "pellar_navlet.engine.client.http_client.HTTPError",
                                        "The dashboard refused a request; `response` holds its answer.", PyExc_OSError);
  common::py::register_python_error_type(common::ErrorKind::kHttpError, http_error);

  // No constructor is bound: Python code gets a Response from the client and cannot create one
  // itself.
  nb::class_<client::Response> response(m, "Response", "An answer of the dashboard: its status and its body.");
  response.def_prop_ro("status_code", &client::Response::status_code)
      .def_prop_ro("text", &client::Response::text)
      .def("json", &client::Response::json, "The body decoded as JSON.")
      .def("__repr__", &client::Response::repr);
  set_public_module(response, kHttpClient);

  m.attr("HTTP_OK") = client::kHttpOk;
  m.attr("SUCCESSFUL_RESPONSE_CODES") = nb::frozenset(nb::make_tuple(client::kHttpOk, client::kHttpCreated));
  m.attr("TIMEOUT") = client::kTimeoutSeconds;
  m.def("login_to_dashboard", &client::login_to_dashboard, "dashboard_url"_a.none() = nb::none(),
        "Log in with the dashboard account; the session key, or None when the login fails.");
  // session_key has no default yet may be None, so the None that login_to_dashboard returns on
  // failure can be passed on unchanged.
  m.def("send_user_telemetry_to_dashboard", &client::send_user_telemetry_to_dashboard, "metrics"_a,
        "session_key"_a.none(), "Upload activity records; HTTPError unless the answer is 200 or 201.");
  m.def("send_error_to_dashboard", &client::send_error_to_dashboard, "error_data"_a, "session_key"_a.none(),
        "Upload one daemon error record and return the answer.");
}

}  // namespace

void bind_engine_client(nb::module_& engine) {
  nb::module_ package = def_submodule(engine, "client");
  nb::module_ http_client = def_submodule(package, "http_client");
  bind_http_client(http_client);
}

}  // namespace pellar::bindings::engine_client_bind
