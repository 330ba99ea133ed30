/*
 * Exposes the daemon to Python as modules under engine.daemons: utils, runner_utils,
 * request_handlers.handlers and full.daemon. utils carries the sockets, the DaemonContext and the
 * helpers for scans, tests and RCA; handlers holds the request handlers; daemon holds the entry
 * point and the message loop. Shared state lives in DaemonContext, and handlers get either the
 * whole context or single pieces of it, such as the scan results and the publisher, as arguments.
 * The exception types are created in the module they belong to and tied to an ErrorKind there.
 */
#include "bindings/nb_common.hpp"
#include "common/py/import_cache.hpp"
#include "engine/daemons/py/recommendations.hpp"
#include "engine/daemons/py/scan_workspace.hpp"
#include "engine/daemons/request_handlers/py/rca_handlers.hpp"
#include "engine/daemons/request_handlers/py/scan_handlers.hpp"
#include "engine/daemons/request_handlers/py/test_handlers.hpp"
#include "engine/daemons/py/runner_utils.hpp"
#include "common/errors.hpp"
#include "common/py/console.hpp"
#include "common/py/coroutine.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/python_errors.hpp"
#include "engine/daemons/py/daemon_context.hpp"
#include "engine/daemons/py/dashboard_reporting.hpp"
#include "engine/daemons/py/daemon_main.hpp"
#include "engine/daemons/py/dotenv_file.hpp"
#include "engine/daemons/py/json_sockets.hpp"
#include "engine/daemons/py/message_loop.hpp"
#include "engine/daemons/py/batch_rca.hpp"
#include "engine/daemons/py/publishing.hpp"
#include "engine/daemons/py/rca_requests.hpp"
#include "engine/daemons/request_handlers/py/login_handlers.hpp"
#include "engine/daemons/request_handlers/py/support_info.hpp"
#include "engine/daemons/request_handlers/py/llm_handlers.hpp"
#include "engine/daemons/py/llm_info.hpp"

namespace pellar::bindings::engine_daemons_bind {
namespace {

using namespace engine::daemons::py;
using common::py::Coroutine;

// Serves both as the public module path of the utils classes and as the name of the module's
// logger.
constexpr const char* kUtils = "pellar_navlet.engine.daemons.utils";

void bind_utils(nb::module_& utils) {
  // An OSError subclass, so a general handler for I/O errors in Python also covers channel
  // failures.
  nb::object zmq_error = new_exception(utils, "pellar_navlet.engine.daemons.utils.ZMQError",
                                       "A ZeroMQ call of the daemon's channel failed.", PyExc_OSError);
  common::py::register_python_error_type(common::ErrorKind::kZmqError, zmq_error);

  // Registered before JsonPublishSocket, which names it as its base; nanobind needs the base type
  // to be known by then. The bound default constructor also lets Python code subclass the protocol
  // and override send_json.
  nb::class_<SendJsonProtocol> send(utils, "SendJsonProtocol",
                                    "Protocol for objects that can send JSON-serializable dictionaries.");
  send.def(nb::init<>())
      .def("send_json", &SendJsonProtocol::send_json, "obj"_a, "flags"_a = 0, "kwargs"_a,
           "Send a dictionary as a JSON payload.");
  set_public_module(send, kUtils);

  nb::class_<ReceiveJsonProtocol> receive(utils, "ReceiveJsonProtocol",
                                          "Protocol for objects that can receive JSON objects");
  receive.def(nb::init<>())
      .def("recv_json", &ReceiveJsonProtocol::recv_json, "flags"_a = 0, "kwargs"_a, "Receive JSON");
  set_public_module(receive, kUtils);

  // Has no bound constructor, so Python code cannot open this socket itself and has to be handed
  // one. Deriving from SendJsonProtocol lets it go wherever a C++ parameter asks for the protocol.
  nb::class_<JsonPublishSocket, SendJsonProtocol>(utils, "JsonPublishSocket",
                                                  "The daemon's XPUB socket, sending one JSON text per message.")
      .def("send_json", &JsonPublishSocket::send_json, "obj"_a, "flags"_a = 0, "kwargs"_a)
      .def("close", &JsonPublishSocket::close);
  // The receiving counterpart, with ReceiveJsonProtocol as its base. poll wants an explicit
  // timeout in milliseconds, while recv_json can be called without arguments.
  nb::class_<JsonRequestSocket, ReceiveJsonProtocol>(utils, "JsonRequestSocket",
                                                     "The daemon's SUB socket, receiving one JSON value per message.")
      .def("recv_json", &JsonRequestSocket::recv_json, "flags"_a = 0, "kwargs"_a)
      .def("poll", &JsonRequestSocket::poll, "timeout_ms"_a)
      .def("close", &JsonRequestSocket::close);

  // The context owns Python objects such as the publisher and the telemetry, which may lead back
  // to it through callbacks or attributes. The garbage-collection slots are what allows such
  // cycles to be freed.
  nb::class_<DaemonContext> context(utils, "DaemonContext", nb::type_slots(common::py::gc_slots<DaemonContext>),
                                    "Bag of objects common to most daemon request handler calls");
  // publisher and telemetry must be passed, though either may be None; the three factories may be
  // left out. The scanner, the result stores, the recommenders and the agent are read-only
  // properties served by C++ getters, so from Python a different scanner or recommender comes in
  // through a factory given at construction, not by assignment.
  context
      .def(nb::init<nb::object, nb::object, nb::object, nb::object, nb::object>(), "publisher"_a.none(),
           "telemetry"_a.none(), "code_scanner_factory"_a.none() = nb::none(),
           "test_recommender_factory"_a.none() = nb::none(), "rca_recommender_factory"_a.none() = nb::none())
      .def_rw("publisher", &DaemonContext::publisher)
      .def_rw("telemetry", &DaemonContext::telemetry)
      .def_prop_ro("code_scanner", &DaemonContext::code_scanner)
      .def_prop_ro("scan_results", &DaemonContext::scan_results)
      .def_prop_ro("test_results", &DaemonContext::test_results)
      .def_prop_ro("recommender_repository", &DaemonContext::recommender_repository)
      .def_prop_ro("rca_recommender", &DaemonContext::rca_recommender)
      .def_prop_ro("llm_agent", &DaemonContext::llm_agent)
      .def("add_polling_callback", &DaemonContext::add_polling_callback, "callback"_a,
           "Add a polling callback to be executed periodically")
      .def("remove_polling_callback", &DaemonContext::remove_polling_callback, "callback"_a,
           "Remove a callback from being called again")
      .def("run_polling_callbacks", &DaemonContext::run_polling_callbacks, "Run all polling callbacks");
  set_public_module(context, kUtils);

  // Takes the telemetry as its one argument, which is the shape ScannerFactory describes at the
  // end of this function; the two recommender factories are bound without named arguments.
  utils.def("default_code_scanner_factory", &default_code_scanner_factory, "telemetry"_a.none());
  utils.def("default_test_recommender_repo_factory", &default_test_recommender_repo_factory);
  utils.def("default_rca_recommender_repo_factory", &default_rca_recommender_repo_factory);
  utils.def("get_all_recommenders", &get_all_recommenders, "Helper function to get a list of all recommenders");
  utils.def("publish_json", &publish_json, "adict"_a, "publisher"_a,
            "Publish a dictionary as a JSON message using a ZeroMQ socket.");
  utils.def("publish_pong_message", &publish_pong_message, "publisher"_a);
  utils.def("publish_llm_info", &publish_llm_info, "publisher"_a,
            "Publish whether an LLM agent is available, its vendor and a masked hint of its key.");
  utils.def("publish_logs", &publish_logs, "query_args"_a, "publisher"_a,
            "Publish logs retrieved from a SQLite storage to a specified publisher socket.");
  utils.def("output", &common::py::output_object, "text"_a,
            "Write the given text to the standard output followed by a newline.");
  utils.def("get_or_create_dotenv", &get_or_create_dotenv);
  utils.def("send_stored_telemetry_to_dashboard", &send_stored_telemetry_to_dashboard, "telemetry"_a.none(),
            "Send the telemetry metrics to the dashboard.");
  utils.def("log_error_to_dashboard", &log_error_to_dashboard, "telemetry"_a.none(), "error_msg"_a.none(),
            "event_type"_a.none(), "label"_a.none(), "Report one daemon error to the dashboard.");

  // Works as a context manager through __enter__ and __exit__. Python passes None three times to
  // __exit__ when the body ends without an exception, so all three parameters need none();
  // otherwise every normal exit would end in a TypeError.
  nb::class_<ProjectWorkspace> workspace(utils, "_ProjectWorkspace", "The scope of one scan's folder.");
  workspace.def("__enter__", &ProjectWorkspace::enter)
      .def("__exit__", &ProjectWorkspace::exit, "exc_type"_a.none(), "exc_value"_a.none(), "traceback"_a.none());
  set_public_module(workspace, kUtils);
  // Follows the same protocol as _ProjectWorkspace, including the None arguments on a normal exit,
  // but is built from a single path.
  nb::class_<WorkingDirectory> directory(utils, "_WorkingDirectory", "A scoped working directory.");
  directory.def("__enter__", &WorkingDirectory::enter)
      .def("__exit__", &WorkingDirectory::exit, "exc_type"_a.none(), "exc_value"_a.none(), "traceback"_a.none());
  set_public_module(directory, kUtils);
  // Calling this builds the scope object and returns it by value, which nanobind moves into a new
  // Python instance. enter and exit run when a with statement uses that instance, so a bare call
  // without with does not reach them.
  utils.def(
      "chdir_project_workspace",
      [](nb::object filename, nb::object workspace_folder) {
        return ProjectWorkspace(std::move(filename), std::move(workspace_folder));
      },
      "filename"_a, "workspace_folder"_a.none() = nb::none(),
      "A scope that runs a scan in its folder, with that folder on the module search path.");
  utils.def(
      "working_directory", [](nb::object path) { return WorkingDirectory(std::move(path)); }, "path"_a,
      "A scope with `path` as working directory and first entry of the module search path.");
  utils.def("generate_recommendations", &generate_recommendations, "recommender_repository"_a, "scan_results"_a,
            "The ranked recommendation records of a scan.");
  utils.def("get_file_source", &get_file_source, "path"_a, "The script or notebook at `path` as one text.");
  utils.def("scan_file", &scan_file, "code_scanner"_a, "path"_a, "Scans the file at `path`.");
  utils.def("run_rca", &run_rca, "scan_results"_a, "test_config"_a, "rca_config"_a,
            "Walk the RCA plan of a failed test on its stored scan.");
  utils.def("format_rca_results", &format_rca_results, "rca_results"_a,
            "The published form of RCA results and their interpretation.");
  // Bound to run_tests_flat, whereas runner_utils binds a function of the same Python name to the
  // C++ run_tests. The parameters and defaults are equal, but this one returns one flat list and
  // the other groups results by state. A changed default, such as max_tests = 15, has to be
  // changed in both places to keep them alike.
  utils.def("run_tests", &run_tests_flat, "scan_results"_a, "test_recommender_repository"_a.none() = nb::none(),
            "test_runner"_a.none() = nb::none(), "rca_repo"_a.none() = nb::none(), "max_tests"_a = 15,
            "telemetry"_a.none() = nb::none(),
            "Run the recommended tests of every candidate state of a scan; one flat list of results.");
  utils.def("get_value_from_json", &get_value_from_json, "payload"_a, "section"_a, "key"_a,
            "The value under `key` of the object under `section` of `payload`, or None.");

  nb::module_ logging = common::py::cached_module("logging");
  // Matches what logging.getLogger(__name__) would give in a Python module of this path, so
  // logging configuration by module name applies.
  utils.attr("logger") = logging.attr("getLogger")(kUtils);
  nb::module_ typing = common::py::cached_module("typing");
  nb::object any = typing.attr("Any");
  nb::object callable = typing.attr("Callable");
  // The outer tuple is the subscript pair of parameter types and result type, the inner one the
  // parameter list. With a single Any inside, this reads Callable[[Any], Any]; without the inner
  // tuple's wrapping the pair would lose its list of parameters.
  utils.attr("ScannerFactory") = callable[nb::make_tuple(nb::make_tuple(any), any)];
  // An ellipsis in place of the parameter list gives Callable[..., Any], which leaves the
  // arguments open.
  utils.attr("RecommenderFactory") = callable[nb::make_tuple(nb::ellipsis(), any)];
  utils.attr("RCAFactory") = callable[nb::make_tuple(nb::ellipsis(), any)];
  // Amounts to Union[str, os.PathLike]; both members come from their own modules because C++ code
  // has no Python names in scope.
  utils.attr("StrPath") = typing.attr("Union")[nb::make_tuple(common::py::cached_module("builtins").attr("str"),
                                                              common::py::cached_module("os").attr("PathLike"))];
  utils.attr("_JSONType") = any;
}

void bind_runner_utils(nb::module_& m) {
  using namespace engine::daemons::py;
  // Results stay grouped by state here, unlike the flat list of utils.run_tests. Apart from
  // scan_results every argument may be omitted.
  m.def("run_tests", &run_tests, "scan_results"_a, "test_recommender_repository"_a.none() = nb::none(),
        "test_runner"_a.none() = nb::none(), "rca_repo"_a.none() = nb::none(), "max_tests"_a = 15,
        "telemetry"_a.none() = nb::none(),
        "Run the recommended tests of every debug candidate state of a scan; results by state.");
  // Needs the scan results beside the test results, because the RCA of a failed test is worked out
  // on the scan it ran on.
  m.def("run_rca_on_test_results", &run_rca_on_test_results, "test_results_dict"_a, "scan_results"_a,
        "The RCA of every failed test of a batch run that came back with an RCA plan.");
  m.attr("logger") = common::py::cached_module("logging").attr("getLogger")(kRunnerUtilsModule);
}

void bind_daemon(nb::module_& daemon) {
  // Derives from Exception and not from BaseException, so a broad "except Exception" around
  // message handling catches it too and has to raise it again for the stop signal to get through.
  nb::object exit_program =
      new_exception(daemon, "pellar_navlet.engine.daemons.full.daemon.ExitProgram",
                    "Exception for signalling we should stop handling messages further and exit", PyExc_Exception);
  common::py::register_python_error_type(common::ErrorKind::kExitProgram, exit_program);

  daemon.def("main", &main, "Start the daemon: load the .env file, wait for the extension and serve requests.");
  // The lambda wraps what the C++ driver returns in a Coroutine that Python can await. Calling
  // driver alone hands back that object; the result arrives through awaiting it on an event loop.
  daemon.def(
      "driver", [](nb::object context, nb::object subscriber) { return Coroutine(driver(context, subscriber)); },
      "context"_a, "subscriber"_a, "The daemon's message loop (a coroutine); returns after the exit action.");
  // Wrapped like driver. action_json may be None, so a decoded JSON null still reaches the
  // dispatcher instead of failing at the argument check; context has to be a real object.
  daemon.def(
      "handle_message",
      [](nb::object action_json, nb::object context) { return Coroutine(handle_message(action_json, context)); },
      "action_json"_a.none(), "context"_a, "Dispatch one decoded request (a coroutine).");
}

void bind_handlers(nb::module_& handlers) {
  namespace rh = engine::daemons::request_handlers::py;
  constexpr const char* kHandlers = "pellar_navlet.engine.daemons.request_handlers.handlers";
  // An instance is callable with the context as its argument, which lets it serve as a callback
  // for DaemonContext.add_polling_callback. It is built without arguments, so whatever it needs
  // about the login has to come through the context or from storage.
  nb::class_<rh::AwaitUserLogin> await_login(handlers, "AwaitUserLogin",
                                             "The polling callback that announces a pending login once it is stored.");
  await_login.def(nb::init<>()).def("__call__", &rh::AwaitUserLogin::operator(), "context"_a);
  set_public_module(await_login, kHandlers);

  nb::object dsa_agent_not_found =
      new_exception(handlers, "pellar_navlet.engine.daemons.request_handlers.handlers.DSAAgentNotFoundError",
                    "The code-fix request found no code-fix agent.", PyExc_Exception);
  common::py::register_python_error_type(common::ErrorKind::kDsaAgentNotFound, dsa_agent_not_found);

  // kw_only stands before the first argument, so every parameter must be named and a positional
  // call raises TypeError. nanobind still pairs these annotations with the C++ parameters by
  // position: swapping two of them here would silently swap their meaning for callers.
  handlers.def("handle_scan", &rh::handle_scan, nb::kw_only(), "action_json"_a, "code_scanner"_a.none(),
               "recommender_repository"_a.none(), "scan_results_dict"_a, "publisher_socket"_a,
               "produce_recommendations"_a = true, "telemetry"_a.none() = nb::none(),
               "Scan a script and publish its lineage and ranked test recommendations.");
  handlers.def("handle_run_dsa", &rh::handle_run_dsa, nb::kw_only(), "action_json"_a, "scan_results_dict"_a,
               "publisher_socket"_a, "Run the RCA of a failed test, then ask the code-fix agent for a fix.");
  // No kw_only here, unlike handle_run_dsa with the same three parameters, so positional calls
  // work and the argument order is part of the interface.
  handlers.def("handle_code_assessment", &rh::handle_code_assessment, "action_json"_a, "scan_results_dict"_a,
               "publisher_socket"_a,
               "Ask the code-assessment agent to review a scanned script and publish its report.");
  // Takes no publisher, so the caller has no socket to supply; the outcome shows in the .env file
  // and the loaded settings.
  handlers.def("handle_update_llm_config", &rh::handle_update_llm_config, nb::kw_only(), "action_json"_a,
               "Store the LLM switch and one vendor key in the .env file and load it.");
  // rca_recommender and telemetry accept None but have no default, so a caller without them has to
  // say so explicitly. The dictionaries are the shared stores, not the results of one file.
  handlers.def("handle_run_test", &rh::handle_run_test, "action_json"_a, "scan_results_dict"_a, "test_results_dict"_a,
               "rca_recommender"_a.none(), "telemetry"_a.none(), "publisher_socket"_a,
               "Run the requested test on the stored scan of its file and publish its result.");
  // Works on the results of one scan, where handle_run_test receives the whole store and picks the
  // scan of the requested file. line_number may be None.
  handlers.def("run_test", &rh::run_test, "scan_results"_a, "rca_recommender"_a.none(), "line_number"_a.none(),
               "test_config"_a, "telemetry"_a.none(), "Run one test configuration on a scan and log it.");
  handlers.def("handle_scan_cell", &rh::handle_scan_cell, "action_json"_a, "context"_a,
               "Scan one notebook cell in the running shell and publish its lineage.");
  // Exposed under IPython's own function name, while the C++ function is called running_ipython.
  handlers.def("get_ipython", &rh::running_ipython, "The running IPython shell, or None when none runs.");
  handlers.def("handle_run_rca", &rh::handle_run_rca, "action_json"_a, "scan_results_dict"_a, "publisher_socket"_a,
               "telemetry"_a.none(), "Analyse the root cause of a failed test and publish the results.");
  handlers.def("handle_support_info", &rh::handle_support_info, "publisher_socket"_a,
               "Publish the support information of this installation.");
  // Takes the whole context where logout and the status request need just a publisher: a login
  // that finishes later is announced by a polling callback, and those are registered on the
  // context.
  handlers.def("handle_authenticate", &rh::handle_authenticate, "context"_a,
               "Publish the stored login, or start a login and announce it once it is stored.");
  handlers.def("handle_get_authentication_status", &rh::handle_get_authentication_status, "publisher_socket"_a,
               "Publish who is logged in.");
  handlers.def("handle_logout", &rh::handle_logout, "publisher_socket"_a, "Log the user out.");
}

}  // namespace

// Creates parent packages before their children, since def_submodule needs the parent handle. The
// nesting has to agree with the dotted names used for exceptions and classes above, for example
// full.daemon for ExitProgram.
void bind_engine_daemons(nb::module_& engine) {
  nb::module_ daemons = def_submodule(engine, "daemons");
  nb::module_ utils = def_submodule(daemons, "utils");
  bind_utils(utils);
  nb::module_ runner_utils = def_submodule(daemons, "runner_utils");
  bind_runner_utils(runner_utils);
  nb::module_ request_handlers = def_submodule(daemons, "request_handlers");
  nb::module_ handlers = def_submodule(request_handlers, "handlers");
  bind_handlers(handlers);
  nb::module_ full = def_submodule(daemons, "full");
  nb::module_ daemon = def_submodule(full, "daemon");
  bind_daemon(daemon);
}

}  // namespace pellar::bindings::engine_daemons_bind
