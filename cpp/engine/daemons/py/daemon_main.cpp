#include "engine/daemons/py/daemon_main.hpp"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/console.hpp"
#include "common/py/coroutine.hpp"
#include "common/py/environ.hpp"
#include "common/py/event_loop.hpp"
#include "common/py/json_codec.hpp"
#include "common/py/nb.hpp"
#include "common/py/python_errors.hpp"
#include "common/py/import_cache.hpp"
#include "engine/daemons/py/dashboard_reporting.hpp"
#include "engine/daemons/py/daemon_context.hpp"
#include "engine/daemons/py/daemon_state.hpp"
#include "engine/daemons/py/dotenv_file.hpp"
#include "engine/daemons/py/json_sockets.hpp"
#include "engine/daemons/py/message_loop.hpp"
#include "engine/daemons/py/scan_stop.hpp"
#include "engine/daemons/process_state.hpp"
#include "engine/daemons/request_limits.hpp"
#include "engine/daemons/zmq_channel.hpp"

namespace pellar::engine::daemons::py {
namespace {

using common::py::output;

struct Ports {
  long publish;
  long subscribe;
};

// argparse gives the host's conventions: abbreviations, --help, and a usage error with
// exit status 2 for a value that is not an integer. Unknown arguments are set aside.
Ports parse_ports() {
  nb::module_ argparse = common::py::cached_module("argparse");
  nb::object parser = argparse.attr("ArgumentParser")();
  nb::object integer = common::py::cached_module("builtins").attr("int");
  parser.attr("add_argument")("--publish-port", nb::arg("type") = integer, nb::arg("default") = 5555);
  parser.attr("add_argument")("--subscribe-port", nb::arg("type") = integer, nb::arg("default") = 5556);
  nb::object known = parser.attr("parse_known_args")()[0];
  return Ports{nb::cast<long>(known.attr("publish_port")), nb::cast<long>(known.attr("subscribe_port"))};
}

void report_startup_error(nb::handle telemetry, const std::string& error_msg) {
  log_error_to_dashboard(telemetry, nb::str(error_msg.c_str(), error_msg.size()), nb::str("main"), nb::str(""));
}

// The ZeroMQ failure of a start-up step: one line, one report, then the error goes on.
[[noreturn]] void fail_zmq_step(const common::ZmqError& error, long port, nb::handle telemetry) {
  output(std::string("ZMQ Error ") + error.what() + " raised while trying to bind to port " + std::to_string(port));
  report_startup_error(telemetry, std::string("ZMQError: ") + error.what());
  throw;
}

// Events that the run's telemetry could only keep in memory go to the database when the
// daemon ends, whichever way it ends.
struct SaveTelemetryOnExit {
  nb::handle telemetry;
  ~SaveTelemetryOnExit() {
    try {
      save_unsent_telemetry(telemetry);
    } catch (...) {
    }
  }
};

// Sockets and the ZeroMQ context are closed on every way out of main.
struct Channel {
  std::unique_ptr<ZmqContext> context = std::make_unique<ZmqContext>();
  nb::object publisher;
  nb::object subscriber;

  ~Channel() {
    watch_for_stop_requests(nullptr);
    try {
      if (subscriber.is_valid()) nb::cast<JsonRequestSocket&>(subscriber).close();
      if (publisher.is_valid()) nb::cast<JsonPublishSocket&>(publisher).close();
    } catch (...) {
    }
    nb::gil_scoped_release release;
    context->close();
  }
};

}  // namespace

void start_again_on_safe_path() {
  // Read from the interpreter's own objects: no module is imported for this.
  PyObject* flags = PySys_GetObject("flags");
  PyObject* orig_argv = PySys_GetObject("orig_argv");
  PyObject* executable = PySys_GetObject("executable");
  if (flags == nullptr || orig_argv == nullptr || !PyList_Check(orig_argv) || executable == nullptr ||
      !PyUnicode_Check(executable)) {
    return;
  }
  nb::object safe = nb::steal(PyObject_GetAttrString(flags, "safe_path"));
  if (!safe.is_valid()) {
    PyErr_Clear();
    return;
  }
  std::vector<std::string> arguments;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(orig_argv); ++i) {
    PyObject* argument = PyList_GET_ITEM(orig_argv, i);
    nb::object encoded = nb::steal(PyUnicode_Check(argument) ? PyUnicode_EncodeFSDefault(argument) : nullptr);
    if (!encoded.is_valid()) {
      PyErr_Clear();
      return;
    }
    arguments.emplace_back(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
  }
  std::optional<std::vector<std::string>> command =
      safe_path_command(arguments, PyObject_IsTrue(safe.ptr()) == 1, "pellar_navlet.engine.daemons.full.daemon");
  if (!command) return;
  nb::object path = nb::steal(PyUnicode_EncodeFSDefault(executable));
  if (!path.is_valid()) {
    PyErr_Clear();
    return;
  }
  std::vector<char*> argv;
  for (std::string& argument : *command) argv.push_back(argument.data());
  argv.push_back(nullptr);
  execv(PyBytes_AS_STRING(path.ptr()), argv.data());
  // Not started again: the daemon goes on as it was started.
}

void main() {
  // The functions the daemon calls are taken before any script runs; every scan puts them back.
  capture_daemon_functions();
  struct ReleaseFunctions {
    ~ReleaseFunctions() { release_daemon_functions(); }
  } release_functions;
  // Scanned scripts run in this process: the LLM keys of the .env file stay out of its
  // environment, which they read and the processes they start inherit.
  keep_llm_keys_private();
  load_dotenv(get_or_create_dotenv());
  capture_daemon_token();
  common::py::capture_json_error_type();
  std::string executable = nb::cast<std::string>(common::py::cached_module("sys").attr("executable"));
  common::py::set_environ("PYSPARK_PYTHON", executable);
  common::py::set_environ("PYSPARK_DRIVER_PYTHON", executable);
  Ports ports = parse_ports();
  nb::object telemetry = build_run_telemetry();
  send_stored_telemetry_to_dashboard(telemetry);
  SaveTelemetryOnExit save_on_exit{telemetry};

  Channel channel;
  try {
    auto socket = std::make_unique<PublishSocket>(*channel.context, loopback_endpoint(ports.publish));
    channel.publisher = nb::cast(new JsonPublishSocket(std::move(socket)), nb::rv_policy::take_ownership);
    output("Waiting for subscribers to join on port " + std::to_string(ports.publish));
    nb::cast<JsonPublishSocket&>(channel.publisher).wait_for_subscriber();
  } catch (const common::ZmqError& error) {
    fail_zmq_step(error, ports.publish, telemetry);
  }
  try {
    output("Listening on port " + std::to_string(ports.subscribe));
    auto socket = std::make_unique<RequestSocket>(*channel.context, loopback_endpoint(ports.subscribe),
                                                  static_cast<std::int64_t>(kMaxReceivedBytes));
    channel.subscriber = nb::cast(new JsonRequestSocket(std::move(socket)), nb::rv_policy::take_ownership);
    watch_for_stop_requests(&nb::cast<JsonRequestSocket&>(channel.subscriber));
  } catch (const common::ZmqError& error) {
    fail_zmq_step(error, ports.subscribe, telemetry);
  }
  nb::object context;
  try {
    context = nb::cast(new DaemonContext(channel.publisher, telemetry, nb::none(), nb::none(), nb::none()),
                       nb::rv_policy::take_ownership);
  } catch (...) {
    nb::object error = common::py::exception_to_python(std::current_exception());
    report_startup_error(telemetry, common::py::exception_type_name(error) + ": " + common::py::exception_text(error));
    throw;
  }
  nb::object loop_driver = nb::cast(common::py::Coroutine(driver(context, channel.subscriber)));
  common::py::run_in_new_event_loop(loop_driver);
}

}  // namespace pellar::engine::daemons::py
