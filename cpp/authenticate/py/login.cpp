#include "authenticate/py/login.hpp"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "authenticate/auth_server.hpp"
#include "authenticate/py/auth_data.hpp"
#include "common/crypto.hpp"
#include "common/py/environ.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"

namespace pellar::authenticate::py {
namespace {

namespace fs = std::filesystem;

// The native module, which holds the login thread of the process and its class.
constexpr const char* kLoginModuleKey = "authenticate.module";
constexpr const char* kAddress = "127.0.0.1";
constexpr long kDefaultPort = 6060;
constexpr const char* kPortSetting = "PELLAR_AUTH_PORT";
constexpr std::chrono::milliseconds kBindWait{5000};

const common::py::Logger& log() {
  static const common::py::Logger logger("pellar_navlet.authenticate");
  return logger;
}

// The cached answer of get_current_user. It holds no Python object, and its mutex is
// never held while the GIL is taken: waiting for the GIL with it held could deadlock
// against the login thread.
struct CurrentUser {
  std::mutex mutex;
  bool filled = false;
  std::optional<AuthData> user;
  std::uint64_t generation = 0;
};

CurrentUser& current_user() {
  static CurrentUser cache;
  return cache;
}

nb::object as_python(const std::optional<AuthData>& user) { return user ? nb::cast(*user) : nb::none(); }

std::string new_nonce() { return common::base64url_encode(common::random_bytes(24)); }

std::string page_path() {
  nb::object files = common::py::cached_module("importlib.resources").attr("files")("pellar_navlet.data.auth");
  return nb::cast<std::string>(nb::str(files.attr("joinpath")("index.html")));
}

PellarAuthServer& server_of(nb::handle thread) { return nb::cast<PellarAuthServer&>(thread.attr("httpd")); }

void thread_init(nb::handle self) {
  common::py::cached_module("threading").attr("Thread").attr("__init__")(self, nb::arg("daemon") = true);
  nb::object cls = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr())));
  std::string address = nb::cast<std::string>(cls.attr("ADDRESS"));
  int port = nb::cast<int>(cls.attr("PORT"));
  auto* server = new PellarAuthServer(address, port, page_path(), new_nonce());
  self.attr("httpd") = nb::cast(server, nb::rv_policy::take_ownership);
}

// "Run a HTTP server until we recieve login information"
void thread_run(nb::handle self) {
  nb::object httpd = self.attr("httpd");
  PellarAuthServer& server = nb::cast<PellarAuthServer&>(httpd);
  try {
    nb::gil_scoped_release release;
    server.bind_and_listen();
  } catch (const std::system_error& error) {
    if (error.code().value() == EADDRINUSE) {
      log().error("Port " + std::to_string(server.port()) +
                  " is already in use. Please close any existing auth servers.");
      return;
    }
    nb::object exception = nb::borrow(PyExc_OSError)(error.code().value(), nb::str(error.what()));
    PyErr_SetObject(PyExc_OSError, exception.ptr());
    throw nb::python_error();
  }
  {
    nb::gil_scoped_release release;
    server.serve_forever();
  }
  std::optional<AuthData> posted = server.auth_data();
  if (!posted) return;
  // Stored completely before the cache is cleared, so that the next read sees it.
  store(*posted);
  clear_current_user();
}

void thread_stop(nb::handle self) { server_of(self).stop(); }

nb::object thread_method(void (*function)(nb::handle), const char* name, const char* doc) {
  return nb::cpp_function([function](nb::handle self) { function(self); }, nb::is_method(), nb::name(name), doc);
}

}  // namespace

void clear_current_user() {
  CurrentUser& cache = current_user();
  nb::gil_scoped_release release;
  std::lock_guard lock(cache.mutex);
  cache.filled = false;
  cache.user.reset();
  ++cache.generation;
}

nb::object get_current_user() {
  CurrentUser& cache = current_user();
  std::optional<std::optional<AuthData>> cached;
  std::uint64_t generation = 0;
  {
    nb::gil_scoped_release release;
    std::lock_guard lock(cache.mutex);  // released before the GIL is taken back
    if (cache.filled) cached = cache.user;
    generation = cache.generation;
  }
  if (cached) return as_python(*cached);
  // A failure is not cached: the next call reads the file again.
  std::optional<AuthData> user = load();
  {
    nb::gil_scoped_release release;
    std::lock_guard lock(cache.mutex);
    // A login or logout that cleared the cache meanwhile wins over this older read.
    if (cache.generation == generation) {
      cache.filled = true;
      cache.user = user;
    }
  }
  return as_python(user);
}

nb::object authenticate() {
  nb::object user = get_current_user();
  if (!user.is_none()) return user;
  nb::object module = common::py::held_object(kLoginModuleKey);
  nb::object thread = module.attr("_authentication_thread");
  if (thread.is_none() || !nb::cast<bool>(thread.attr("is_alive")())) {
    // The finished thread goes first, and with it its server and socket.
    module.attr("_authentication_thread") = nb::none();
    thread = module.attr("AuthenticationThread")();
    module.attr("_authentication_thread") = thread;
    thread.attr("start")();
  }
  PellarAuthServer& server = server_of(thread);
  PellarAuthServer::Binding binding;
  {
    nb::gil_scoped_release release;
    binding = server.wait_until_bound(kBindWait);
  }
  // Only a page that this login serves is opened: when the port could not be bound,
  // whatever holds it must not receive the user.
  if (binding == PellarAuthServer::Binding::kBound) {
    std::string url = "http://" + server.address() + ":" + std::to_string(server.port()) + "/#" + server.nonce();
    common::py::cached_module("webbrowser").attr("open_new")(nb::str(url.c_str(), url.size()));
  }
  return nb::none();
}

void logout() {
  std::optional<fs::path> file = session_store();
  if (file && fs::is_regular_file(*file)) fs::remove(*file);
  clear_current_user();
}

nb::object make_authentication_thread_class(nb::handle module) {
  long port = kDefaultPort;
  if (std::optional<std::string> setting = common::py::get_environ(kPortSetting)) {
    // A setting that is not a port leaves the default: loading the package never fails on it.
    try {
      long chosen = std::stol(*setting);
      if (chosen > 0 && chosen < 65536) port = chosen;
    } catch (const std::exception&) {
    }
  }
  std::string url = std::string("http://") + kAddress + ":" + std::to_string(port) + "/";
  nb::dict members;
  members["__module__"] = "pellar_navlet.authenticate";
  members["__doc__"] = "A daemon thread that serves one login on the loopback interface.";
  members["PORT"] = port;
  members["ADDRESS"] = kAddress;
  members["URL"] = url;
  members["__init__"] =
      thread_method(&thread_init, "__init__", "A daemon thread with its login server, not bound yet.");
  members["run"] = thread_method(&thread_run, "run", "Run a HTTP server until we recieve login information");
  members["stop"] = thread_method(&thread_stop, "stop", "End a pending login without storing anything.");
  nb::object bases = nb::make_tuple(common::py::cached_module("threading").attr("Thread"));
  nb::object cls = nb::borrow(reinterpret_cast<PyObject*>(&PyType_Type))("AuthenticationThread", bases, members);
  module.attr("_authentication_thread") = nb::none();
  common::py::hold_object(kLoginModuleKey, module);
  return cls;
}

}  // namespace pellar::authenticate::py
