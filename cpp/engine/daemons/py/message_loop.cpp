#include "engine/daemons/py/message_loop.hpp"

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "common/constant_time.hpp"
#include "common/py/console.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/environ.hpp"
#include "common/py/json_codec.hpp"
#include "common/py/text_codec.hpp"
#include "common/py/python_errors.hpp"
#include "engine/daemons/exit_program.hpp"
#include "engine/daemons/process_state.hpp"
#include "engine/daemons/py/action_table.hpp"
#include "engine/daemons/py/daemon_context.hpp"
#include "engine/daemons/py/json_sockets.hpp"
#include "engine/daemons/py/publishing.hpp"

namespace pellar::engine::daemons::py {
namespace {

using common::py::Coroutine;
using common::py::CoroutineTask;
using common::py::output;

constexpr int kPollTimeoutMs = 1000;
// While a request waits (on an LLM vendor), the loop looks for new requests this often.
constexpr int kBusyPollMs = 20;
constexpr auto kPollingCallbackPeriod = std::chrono::seconds(1);
constexpr const char* kTokenVariable = "PELLAR_DAEMON_TOKEN";
constexpr const char* kInterruptedText =
    "The request was cancelled by an interrupt (Ctrl-C) while it waited; the daemon goes on.";

void write_error_line(const char* message) {
  nb::dict line;
  line["error"] = message;
  output(common::py::json_dumps(line));
}

// The launcher's token, read once at start-up (and then taken out of the environment) so
// that nothing a scanned script does to the environment can turn the guard off or read it. Without a start-up (a
// handler driven by a caller of its own) the environment is read for each request.
struct DaemonToken {
  bool captured = false;
  std::optional<std::string> value;
};

DaemonToken& daemon_token() {
  static DaemonToken token;
  return token;
}

// When a launcher sets PELLAR_DAEMON_TOKEN, only requests that carry it are served.
bool carries_daemon_token(nb::handle request) {
  std::optional<std::string> expected = expected_token();
  if (!expected) return true;
  if (!PyDict_Check(request.ptr())) return false;
  PyObject* token = PyDict_GetItemString(request.ptr(), "token");
  if (token == nullptr || !PyUnicode_Check(token)) return false;
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(token, &size);
  if (text == nullptr) {
    // Text that has no UTF-8 form (a lone surrogate) equals no token.
    PyErr_Clear();
    return false;
  }
  return common::constant_time_equals(*expected, std::string_view(text, static_cast<std::size_t>(size)));
}

void drop_unauthorised() { output("Dropped a request without the daemon token."); }

// A request the daemon cannot serve is answered too, so that no client waits for a reply
// that never comes.
void refuse_request(const std::string& text, nb::handle publisher) {
  publish_json(reply("request_failure", common::py::str_from_utf8(text)), publisher);
}

// One bad request must not end the daemon: an ordinary error of a handler is written,
// answered with "<action>_failure" and the loop goes on.
void report_failure(const std::string& action, nb::handle exception, nb::handle publisher) {
  std::string text = common::py::exception_text(exception);
  output("Exception in action '" + action + "': " + common::py::exception_type_name(exception) + ": " + text);
  std::string type = action + "_failure";
  publish_json(reply(type.c_str(), common::py::str_from_utf8(text)), publisher);
}

// The ordinary error in flight as a Python object; anything else is rethrown.
nb::object ordinary_error(const std::exception_ptr& error) {
  nb::object exception = common::py::exception_to_python(error);
  if (!common::py::is_ordinary_exception(exception) ||
      PyObject_IsInstance(exception.ptr(), common::py::python_error_type(common::ErrorKind::kExitProgram).ptr()) == 1) {
    std::rethrow_exception(error);
  }
  return exception;
}

// One request: the daemon's own socket is read natively, whatever the process has done
// to the json module; another subscriber through its own `recv_json`.
nb::object read_request(nb::handle subscriber) {
  JsonRequestSocket* native = nullptr;
  if (nb::try_cast<JsonRequestSocket*>(subscriber, native) && native != nullptr) {
    return parse_request(native->receive_payload());
  }
  return subscriber.attr("recv_json")();
}

bool is_ping(nb::handle request) {
  if (!PyDict_Check(request.ptr())) return false;
  PyObject* action = PyDict_GetItemString(request.ptr(), "action");
  return action != nullptr && PyUnicode_Check(action) && PyUnicode_CompareWithASCIIString(action, "ping") == 0;
}

std::string action_of(nb::handle request) {
  if (!PyDict_Check(request.ptr())) return "request";
  PyObject* action = PyDict_GetItemString(request.ptr(), "action");
  if (action == nullptr || !PyUnicode_Check(action)) return "request";
  return common::py::printable_utf8(action);
}

// Ctrl-C while a request waits: the handler only notes it, so that the loop cancels that
// request and goes on. At other times SIGINT keeps the handler it had.
bool& interrupt_noted() {
  static bool noted = false;
  return noted;
}

class InterruptCatcher {
 public:
  InterruptCatcher() {
    try {
      nb::handle signal = common::py::cached_module("_signal");
      nb::object sigint = signal.attr("SIGINT");
      nb::object current = signal.attr("getsignal")(sigint);
      if (!current.is(signal.attr("default_int_handler"))) return;
      interrupt_noted() = false;
      signal.attr("signal")(sigint, nb::cpp_function([](nb::args) { interrupt_noted() = true; }));
      previous_ = current;
    } catch (const nb::python_error&) {
      // Off the main thread no handler can be set: Ctrl-C keeps its ordinary effect.
    }
  }
  ~InterruptCatcher() {
    if (!previous_.is_valid()) return;
    try {
      nb::handle signal = common::py::cached_module("_signal");
      signal.attr("signal")(signal.attr("SIGINT"), previous_);
    } catch (const nb::python_error&) {
    }
  }
  InterruptCatcher(const InterruptCatcher&) = delete;
  InterruptCatcher& operator=(const InterruptCatcher&) = delete;

 private:
  nb::object previous_;
};

}  // namespace

std::optional<std::string> expected_token() {
  const DaemonToken& token = daemon_token();
  return token.captured ? token.value : common::py::get_environ(kTokenVariable);
}

void capture_daemon_token() {
  DaemonToken& token = daemon_token();
  token.value = common::py::get_environ(kTokenVariable);
  token.captured = true;
  // Read once, the token leaves the environment: scanned scripts and the processes they
  // start inherit the environment, and the token is the channel's only guard. It leaves the
  // block the process started with too, which a script reads as /proc/self/environ.
  common::py::unset_environ(kTokenVariable);
  clear_from_start_environment(kTokenVariable);
}

CoroutineTask handle_message(nb::object action_json, nb::object context_object) {
  DaemonContext& context = nb::cast<DaemonContext&>(context_object);
  if (!carries_daemon_token(action_json)) {
    drop_unauthorised();
    co_return nb::none();
  }
  if (!PyDict_Check(action_json.ptr())) {
    write_error_line("JSON message expected to be a dictionary");
    refuse_request("JSON message expected to be a dictionary", context.publisher);
    co_return nb::none();
  }
  PyObject* action_value = PyDict_GetItemString(action_json.ptr(), "action");
  if (action_value == nullptr || !PyUnicode_Check(action_value)) {
    write_error_line("Expecting string action name in the message");
    refuse_request("Expecting string action name in the message", context.publisher);
    co_return nb::none();
  }
  // Shown and matched in a form that any text has: a lone surrogate becomes an escape,
  // which names no action.
  std::string action = common::py::printable_utf8(action_value);
  output("Received Message '" + action + "'");
  const Action* row = find_action(action);
  if (row == nullptr) {
    output("Unknown action: " + action);
    refuse_request("Unknown action: " + action + ". The actions are: " + action_names() + ".", context.publisher);
    co_return nb::none();
  }
  nb::object failure;
  try {
    nb::object pending = row->run(action_json, context);
    if (!pending.is_none()) co_await pending;
  } catch (const ExitProgram&) {
    throw;
  } catch (...) {
    failure = ordinary_error(std::current_exception());
  }
  if (failure.is_valid()) report_failure(action, failure, context.publisher);
  co_return nb::none();
}

// One request that could not be read: refused, or dropped when the guard is on.
void refuse_unreadable(nb::handle unreadable, DaemonContext& context) {
  // With the guard on, what cannot be read cannot carry the token.
  if (expected_token()) {
    drop_unauthorised();
  } else {
    report_failure("request", unreadable, context.publisher);
  }
}

// The next request on the socket, or an invalid object when it could not be read (and
// was answered).
nb::object next_request(nb::handle subscriber, DaemonContext& context) {
  nb::object request;
  nb::object unreadable;
  try {
    request = read_request(subscriber);
  } catch (...) {
    unreadable = ordinary_error(std::current_exception());
  }
  if (unreadable.is_valid()) refuse_unreadable(unreadable, context);
  return request;
}

CoroutineTask driver(nb::object context_object, nb::object subscriber) {
  DaemonContext& context = nb::cast<DaemonContext&>(context_object);
  publish_pong_message(context.publisher);
  output("PELLAR Quillscope Waiting");
  nb::handle exit_program = common::py::python_error_type(common::ErrorKind::kExitProgram);
  nb::handle asyncio = common::py::cached_module("asyncio");
  // Requests that arrived while another one waited, served in their order afterwards.
  std::deque<nb::object> held;
  while (true) {
    nb::object request;
    if (!held.empty()) {
      request = held.front();
      held.pop_front();
    } else if (poll_subscriber(subscriber, kPollTimeoutMs)) {
      request = next_request(subscriber, context);
    }
    if (request.is_valid()) {
      // The request runs as a task of the loop. Most handlers finish in its first step; one
      // that waits (a vendor's answer) leaves the loop free to answer ping meanwhile.
      nb::object task = asyncio.attr("get_running_loop")().attr("create_task")(
          nb::cast(Coroutine(handle_message(request, context_object))));
      co_await asyncio.attr("sleep")(0);
      if (!nb::cast<bool>(task.attr("done")())) {
        InterruptCatcher catcher;
        bool cancelled = false;
        auto callbacks_due = std::chrono::steady_clock::now() + kPollingCallbackPeriod;
        while (!nb::cast<bool>(task.attr("done")())) {
          if (interrupt_noted() && !cancelled) {
            interrupt_noted() = false;
            cancelled = true;
            task.attr("cancel")();
          }
          if (!cancelled && poll_subscriber(subscriber, kBusyPollMs)) {
            nb::object arrived = next_request(subscriber, context);
            if (arrived.is_valid() && is_ping(arrived)) {
              co_await nb::cast(Coroutine(handle_message(arrived, context_object)));
            } else if (arrived.is_valid()) {
              held.push_back(arrived);
            }
          }
          if (std::chrono::steady_clock::now() >= callbacks_due) {
            context.run_polling_callbacks();
            callbacks_due = std::chrono::steady_clock::now() + kPollingCallbackPeriod;
          }
          co_await asyncio.attr("sleep")(0);
        }
      }
      if (nb::cast<bool>(task.attr("cancelled")())) {
        std::string action = action_of(request);
        output("Cancelled action '" + action + "': " + kInterruptedText);
        std::string type = action + "_failure";
        publish_json(reply(type.c_str(), nb::str(kInterruptedText)), context.publisher);
      } else {
        try {
          task.attr("result")();
        } catch (nb::python_error& e) {
          if (e.matches(exit_program)) co_return nb::none();
          throw;
        }
      }
    }
    context.run_polling_callbacks();
  }
}

}  // namespace pellar::engine::daemons::py
