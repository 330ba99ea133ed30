/*
 * Exposes the login flow to Python: the identity record, the two error classes, the local login
 * server with its connection handler, and the functions that start, query and end a session. The
 * error classes are made and paired with native error kinds first, then the record type, then the
 * server that carries a record once login has succeeded. The handler works on a socket descriptor
 * and a server that Python passes in, so its binding also has to keep both objects alive.
 */
#include "authenticate/auth_request_handler.hpp"
#include "authenticate/auth_server.hpp"
#include "authenticate/py/auth_data.hpp"
#include "authenticate/py/login.hpp"
#include "bindings/nb_common.hpp"
#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"

namespace pellar::bindings::authenticate_bind {
namespace {

namespace auth = authenticate;
namespace authpy = authenticate::py;

// Serves both as the module name the classes show and as the logger's name, so changing it also
// moves the logger that Python logging settings address.
constexpr const char* kAuthenticate = "pellar_navlet.authenticate";

// Each exception class is created on the module and then paired with its native `ErrorKind`.
// ValidationError derives from ValueError, so an existing `except ValueError` catches it too;
// InvalidToken derives from plain Exception and is not caught that way.
void bind_records(nb::module_& m) {
  nb::object validation_error = new_exception(m, "pellar_navlet.authenticate.ValidationError",
                                              "The input is not a valid login record.", PyExc_ValueError);
  common::py::register_python_error_type(common::ErrorKind::kValidationError, validation_error);
  nb::object invalid_token =
      new_exception(m, "pellar_navlet.authenticate.InvalidToken",
                    "The session file is not a token made with this installation's key.", PyExc_Exception);
  common::py::register_python_error_type(common::ErrorKind::kInvalidToken, invalid_token);

  // `model_validate` marks its argument as `none()`, so None reaches the validator instead of
  // being turned away by nanobind's argument check. `is_operator` makes `__eq__` return
  // NotImplemented for a foreign type, so comparing a record with a string gives False rather than
  // a TypeError.
  nb::class_<auth::AuthData> data(m, "AuthData", "Authentication data from the identity provider");
  // Takes keyword arguments only and builds the record in the storage nanobind has already
  // allocated. The input is converted first, so when the conversion throws, no record is
  // constructed.
  data.def("__init__", [](auth::AuthData* self,
                          nb::kwargs input) { new (self) auth::AuthData(authpy::auth_data_from_kwargs(input)); })
      .def_static("model_validate", &authpy::auth_data_validate, "obj"_a.none(),
                  "The record from a mapping of its keys.")
      .def_rw("access_token", &auth::AuthData::access_token)
      .def_rw("uid", &auth::AuthData::uid)
      .def_rw("email", &auth::AuthData::email)
      .def_rw("refresh_token", &auth::AuthData::refresh_token)
      .def_rw("display_name", &auth::AuthData::display_name)
      .def_rw("provider_id", &auth::AuthData::provider_id)
      .def("model_dump", &authpy::model_dump, nb::kw_only(), "by_alias"_a = false,
           "The record as a mapping of its field names (or keys).")
      .def("model_dump_json", &auth::auth_data_to_json, "The record as compact JSON under its keys.")
      .def("store", &authpy::store, "Store this auth data to disk")
      .def_static("load", &authpy::load, "Load auth data from disk")
      .def(
          "__eq__", [](const auth::AuthData& a, const auth::AuthData& b) { return a == b; }, nb::is_operator())
      .def("__repr__", &authpy::auth_data_repr);
  set_public_module(data, kAuthenticate);
}

void bind_login(nb::module_& m) {
  // No `__init__` is bound, so Python code cannot create a server by calling the class; it only
  // meets instances that native code hands over. The properties are read-only, and
  // `server_address` is a new (address, port) tuple on each read.
  nb::class_<auth::PellarAuthServer> server(m, "PellarAuthServer", "TCP Server with auth state tracking built-in");
  server.def_prop_ro("is_running", &auth::PellarAuthServer::is_running)
      .def_prop_ro("auth_data", &auth::PellarAuthServer::auth_data)
      .def_prop_ro("server_address",
                   [](const auth::PellarAuthServer& self) { return nb::make_tuple(self.address(), self.port()); })
      .def("shutdown_after_auth", &auth::PellarAuthServer::shutdown_after_auth, "auth_data"_a,
           "Signal that auth is complete and server should stop after current request");
  set_public_module(server, kAuthenticate);

  using Handler = auth::PellarAuthRequestHandler;
  nb::class_<Handler> handler(m, "PellarAuthRequestHandler",
                              "The handler of one connection of the login server: GET \"/\" serves the login page, "
                              "POST \"/auth\" takes the login record.");
  // `handle`, `parse_request`, `do_GET` and `do_POST` run with the GIL released, so other Python
  // threads go on while a request is served. Their native bodies must take the GIL again before
  // touching a Python object. The two log methods accept their arguments and do nothing.
  handler
      .def(
          "__init__",
          [](Handler* self, nb::handle request, auth::PellarAuthServer& server) {
            // Only the integer descriptor goes into the handler, which gives it no hold on the
            // Python socket. `keep_alive<1, 2>` therefore ties the request object to the handler,
            // as its collection could close the descriptor, and `keep_alive<1, 3>` does the same
            // for the server, which is passed by reference.
            new (self) Handler(server, nb::cast<int>(request.attr("fileno")()));
          },
          "request"_a, "server"_a, nb::keep_alive<1, 2>(), nb::keep_alive<1, 3>())
      .def_prop_ro("server", &Handler::server, nb::rv_policy::reference)
      .def_prop_ro("command", &Handler::command)
      .def_prop_ro("path", &Handler::path)
      .def("handle", &Handler::handle, nb::call_guard<nb::gil_scoped_release>(), "Serves the connection's one request.")
      .def("parse_request", &Handler::parse_request, nb::call_guard<nb::gil_scoped_release>(),
           "Reads the request line and headers; False when no whole request arrived.")
      .def(
          "log_request", [](Handler&, nb::handle, nb::handle) {}, "code"_a = "-", "size"_a = "-",
          "Writes no line for a request: the login server keeps its requests out of the logs.")
      .def(
          "log_error", [](Handler&, nb::handle, nb::args) {}, "format"_a, "args"_a,
          "Writes no line for an error response: the login server keeps its requests out of the logs.")
      .def("do_GET", &Handler::do_GET, nb::call_guard<nb::gil_scoped_release>(), "Return a valid response for / only")
      .def("do_POST", &Handler::do_POST, nb::call_guard<nb::gil_scoped_release>(),
           "Get authentication from the login page");
  set_public_module(handler, kAuthenticate);

  // Evaluated once, while the module is being bound; later reads of `STORE` see this same object.
  m.attr("STORE") = authpy::default_store();
  m.attr("AuthenticationThread") = authpy::make_authentication_thread_class(m);
  m.attr("logger") = common::py::cached_module("logging").attr("getLogger")(kAuthenticate);
  m.def("authenticate", &authpy::authenticate,
        "Start async authentication, returning existing authentication if present");
  m.def("get_current_user", &authpy::get_current_user, "Get current User details if present");
  m.def("logout", &authpy::logout, "Deauth current user");
}

}  // namespace

// Records go first because the server's `auth_data` and `shutdown_after_auth` exchange the
// AuthData type registered there.
void bind_authenticate(nb::module_& m) {
  nb::module_ authenticate = def_submodule(m, "authenticate");
  bind_records(authenticate);
  bind_login(authenticate);
}

}  // namespace pellar::bindings::authenticate_bind
