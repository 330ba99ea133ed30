#include "engine/daemons/request_handlers/py/login_handlers.hpp"

#include <exception>
#include <string>

#include "authenticate/py/login.hpp"
#include "common/py/console.hpp"
#include "common/py/python_errors.hpp"
#include "engine/daemons/py/publishing.hpp"

namespace pellar::engine::daemons::request_handlers::py {
namespace {

namespace login = authenticate::py;

nb::object user_record(nb::handle user) {
  if (user.is_none()) return nb::none();
  nb::dict record = nb::cast<nb::dict>(user.attr("model_dump")());
  record["access_token"] = nb::none();
  record["refresh_token"] = nb::none();
  return record;
}

void publish_user(nb::handle user, nb::handle publisher) {
  nb::dict reply;
  reply["type"] = "authenticated";
  reply["user"] = user_record(user);
  engine::daemons::py::publish_json(reply, publisher);
}

// What reading the login gave: the user (None when nobody is logged in) and whether the
// read failed.
struct UserRead {
  nb::object user;
  bool failed = false;
};

// A login that cannot be read (a damaged session file, say) counts as nobody logged in;
// the failure is written and the daemon serves on. Interrupts and exits go on.
template <typename Read>
UserRead read_user(Read read) {
  try {
    return UserRead{read(), false};
  } catch (...) {
    nb::object error = common::py::exception_to_python(std::current_exception());
    if (!common::py::is_ordinary_exception(error)) throw;
    common::py::output("Login Exception: " + common::py::exception_type_name(error) + ": " +
                       common::py::exception_text(error));
    return UserRead{nb::none(), true};
  }
}

}  // namespace

void handle_authenticate(nb::handle context) {
  UserRead read = read_user([] { return login::authenticate(); });
  if (!read.user.is_none() || read.failed) {
    publish_user(read.user, context.attr("publisher"));
    return;
  }
  context.attr("add_polling_callback")(nb::cast(AwaitUserLogin()));
}

void AwaitUserLogin::operator()(nb::handle context) {
  UserRead read = read_user([] { return login::get_current_user(); });
  if (read.user.is_none() && !read.failed) return;
  // Off the list before the reply.
  context.attr("remove_polling_callback")(nb::find(this));
  publish_user(read.user, context.attr("publisher"));
}

void handle_get_authentication_status(nb::handle publisher_socket) {
  publish_user(read_user([] { return login::get_current_user(); }).user, publisher_socket);
}

void handle_logout(nb::handle publisher_socket) {
  login::logout();
  publish_user(nb::none(), publisher_socket);
}

}  // namespace pellar::engine::daemons::request_handlers::py
