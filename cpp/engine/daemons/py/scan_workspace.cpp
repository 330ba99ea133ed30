#include "engine/daemons/py/scan_workspace.hpp"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include <optional>

#include "common/py/file_bytes.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/json_codec.hpp"
#include "common/py/text_codec.hpp"
#include "engine/daemons/process_state.hpp"
#include "engine/daemons/py/daemon_state.hpp"
#include "engine/daemons/py/scan_stop.hpp"
#include "engine/daemons/scan_paths.hpp"
#include "engine/implementations/scanner/py/code_scanner_result.hpp"
#include "engine/implementations/scanner/py/scanner_kernel.hpp"

namespace pellar::engine::daemons::py {
using namespace nb::literals;
namespace {

nb::module_ os_module() { return common::py::cached_module("os"); }

// Scripts are read this far to see which data libraries they name.
constexpr std::uintmax_t kMostNamedBytes = 16 << 20;

// The text that tells which data libraries a scan loads before it runs: the cell's code, or
// the start of the script's file. A name that is no path, a file that is not a regular one
// (a named pipe would block the read) or one that cannot be read names none; the scan itself
// reads the file and reports what is wrong with it.
std::string code_naming_libraries(nb::handle filename, nb::handle code) {
  if (code.is_valid() && PyUnicode_Check(code.ptr())) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(code.ptr(), &size);
    if (text != nullptr) return std::string(text, static_cast<std::size_t>(size));
    PyErr_Clear();
    return {};
  }
  if (!PyUnicode_Check(filename.ptr())) return {};
  nb::object encoded = nb::steal(PyUnicode_EncodeFSDefault(filename.ptr()));
  if (!encoded.is_valid()) {
    PyErr_Clear();
    return {};
  }
  const std::filesystem::path path(
      std::string(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr()))));
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return {};
  std::ifstream file(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(std::min<std::uintmax_t>(size, kMostNamedBytes)), '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
  return text;
}
nb::list sys_path() { return nb::borrow<nb::list>(common::py::cached_module("sys").attr("path")); }

nb::str notebook_source(nb::handle path) {
  // Read by the native JSON reader, which no scanned script can rebind.
  nb::bytes data = common::py::read_file_bytes(path);
  nb::object document = common::py::json_loads(std::string_view(data.c_str(), data.size()));
  nb::list cells;
  for (nb::handle cell : document["cells"]) {
    if (!nb::object(cell["cell_type"]).equal(nb::str("code"))) continue;
    nb::object source = cell["source"];
    if (!nb::isinstance<nb::list>(source)) {
      PyErr_SetNone(PyExc_AssertionError);
      throw nb::python_error();
    }
    cells.append(nb::str("").attr("join")(source));
  }
  return nb::borrow<nb::str>(nb::str("\n").attr("join")(cells));
}

[[noreturn]] void raise_syntax_error(const char* message, nb::handle path, long line) {
  nb::object details = nb::make_tuple(path, line, 1, nb::none());
  nb::object error = nb::handle(PyExc_SyntaxError)(message, details);
  PyErr_SetObject(PyExc_SyntaxError, error.ptr());
  throw nb::python_error();
}

void check_source_bytes(nb::handle path) {
  nb::handle builtins = common::py::cached_module("builtins");
  nb::bytes data = common::py::read_file_bytes(path);
  if (std::optional<long> line = nul_byte_line(std::string_view(data.c_str(), data.size()))) {
    raise_syntax_error("source code cannot contain null bytes", path, *line);
  }
  try {
    common::py::cached_module("importlib.util").attr("decode_source")(data);
    return;
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_SyntaxError) && !e.matches(PyExc_UnicodeError) && !e.matches(PyExc_LookupError)) throw;
  }
  // The compiler's own decoding says what is wrong and where.
  constexpr int kOnlyAst = 0x400;
  builtins.attr("compile")(data, path, "exec", kOnlyAst, "dont_inherit"_a = true);
  raise_syntax_error("invalid or missing encoding declaration", path, 1);
}

}  // namespace

Py_tracefunc& PassOnAtScriptStart::previous_function() {
  static Py_tracefunc function = nullptr;
  return function;
}

nb::object& PassOnAtScriptStart::previous_object() {
  static nb::object* object = new nb::object();  // left to the interpreter's end, never destroyed after it
  return *object;
}

PassOnAtScriptStart::PassOnAtScriptStart(nb::handle globals) {
  PyThreadState* thread = PyThreadState_Get();
  previous_function() = thread->c_profilefunc;
  previous_object() = nb::borrow(thread->c_profileobj);
  PyEval_SetProfile(&on_event, globals.ptr());
}

PassOnAtScriptStart::~PassOnAtScriptStart() {
  if (PyThreadState_Get()->c_profilefunc == &on_event) give_back();
}

void PassOnAtScriptStart::give_back() {
  nb::object object = std::move(previous_object());
  PyEval_SetProfile(previous_function(), object.ptr());
}

int PassOnAtScriptStart::on_event(PyObject* globals, PyFrameObject* frame, int what, PyObject* arg) {
  Py_tracefunc previous = previous_function();
  PyObject* previous_arg = previous_object().ptr();
  int status = previous != nullptr ? previous(previous_arg, frame, what, arg) : 0;
  if (what != PyTrace_CALL) return status;
  // The scanner's own run frame, which runs the code next, or the code's first frame when no
  // scanner runs it: a hook the scanner installs meanwhile may take this one's place.
  PyObject* frame_globals = PyFrame_GetGlobals(frame);
  PyCodeObject* code = PyFrame_GetCode(frame);
  const bool script =
      frame_globals == globals ||
      PyUnicode_CompareWithASCIIString(code->co_filename, implementations::scanner::py::ScannerKernel::kRunFile) == 0;
  Py_XDECREF(frame_globals);
  Py_XDECREF(code);
  if (!script) return status;
  give_back();
  SecondInterruptEndsProcess::pass_on_held();
  pass_on_pending_stop();
  return status;
}

nb::str get_file_source(nb::handle path) {
  std::string text = common::py::text_of(os_module().attr("fspath")(path));
  // Only a regular file is read: a pipe or a device would block the daemon or never end.
  // A path that names nothing raises its own error here (FileNotFoundError, PermissionError).
  nb::object status = os_module().attr("stat")(path);
  const auto mode = static_cast<mode_t>(nb::cast<long>(status.attr("st_mode")));
  if (std::optional<std::string> kind = not_regular_file_kind(mode)) {
    std::string message = not_regular_file_text(text, *kind);
    PyErr_SetString(S_ISDIR(mode) ? PyExc_IsADirectoryError : PyExc_OSError, message.c_str());
    throw nb::python_error();
  }
  if (is_notebook_path(text)) return notebook_source(path);
  // An unreadable file raises its own error here rather than reading as empty, and bytes
  // that are no Python source raise the SyntaxError that running them would.
  check_source_bytes(path);
  nb::module_ linecache = common::py::cached_module("linecache");
  linecache.attr("clearcache")();
  linecache.attr("updatecache")(path);
  return nb::borrow<nb::str>(nb::str("").attr("join")(linecache.attr("getlines")(path)));
}

nb::object scan_file(nb::handle code_scanner, nb::handle path) {
  nb::str source = get_file_source(path);
  // The script runs as the main module, as `python script.py` runs it: what it defines is
  // found by name on `__main__` while it runs (by pickle, for a process pool's tasks).
  nb::object module = nb::steal(PyModule_New("__main__"));
  if (!module.is_valid()) throw nb::python_error();
  nb::dict scan_globals = nb::borrow<nb::dict>(PyModule_GetDict(module.ptr()));
  scan_globals["__file__"] = path;
  scan_globals["__cached__"] = nb::none();
  scan_globals["__builtins__"] = common::py::cached_module("builtins");
  nb::dict modules = nb::borrow<nb::dict>(PyImport_GetModuleDict());
  nb::object main = nb::borrow(PyDict_GetItemString(modules.ptr(), "__main__"));
  struct PutBackMain {
    nb::dict modules;
    nb::object main;
    ~PutBackMain() {
      PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
      PyErr_Fetch(&type, &value, &traceback);
      if (main.is_valid()) {
        PyDict_SetItemString(modules.ptr(), "__main__", main.ptr());
      } else {
        PyDict_DelItemString(modules.ptr(), "__main__");
      }
      PyErr_Clear();
      PyErr_Restore(type, value, traceback);
    }
  } put_back{modules, main};
  modules["__main__"] = module;
  // Its command line is its own path alone, as `python script.py` gives it: a script that
  // parses its arguments meets its defaults, not the daemon's options. The daemon's list
  // comes back with the rest of its state after the scan.
  nb::list argv;
  argv.append(path);
  if (PySys_SetObject("argv", argv.ptr()) != 0) throw nb::python_error();
  PassOnAtScriptStart pass_on(scan_globals);
  return code_scanner.attr("scan_code")(nb::arg("code_str") = source, nb::arg("scan_globals") = scan_globals);
}

nb::object get_value_from_json(nb::handle payload, nb::handle section, nb::handle key) {
  if (!nb::isinstance<nb::dict>(payload) && !PyMapping_Check(payload.ptr())) return nb::none();
  int has = PyMapping_HasKey(payload.ptr(), section.ptr());
  if (!has) return nb::none();
  nb::object inner = payload[section];
  if (!nb::isinstance<nb::dict>(inner)) return nb::none();
  nb::dict mapping = nb::borrow<nb::dict>(inner);
  return mapping.contains(key) ? nb::object(mapping[key]) : nb::none();
}

ProjectWorkspace::ProjectWorkspace(nb::object filename_, nb::object workspace_folder_)
    : filename(std::move(filename_)), workspace_folder(std::move(workspace_folder_)) {}

nb::str ProjectWorkspace::choose_folder() const {
  nb::object os_path = os_module().attr("path");
  std::string script = common::py::text_of(filename);
  if (!workspace_folder.is_none()) {
    std::string workspace = common::py::text_of(os_module().attr("fspath")(workspace_folder));
    if (!workspace.empty() && nb::cast<bool>(os_path.attr("isdir")(workspace_folder)) &&
        path_lies_within(script, workspace)) {
      return nb::str(workspace.c_str());
    }
  }
  if (!script.empty()) {
    nb::str parent = nb::str(os_path.attr("dirname")(filename));
    if (nb::len(parent) == 0) parent = nb::str(".");
    if (nb::cast<bool>(os_path.attr("isdir")(parent))) return parent;
  }
  return nb::str(os_module().attr("getcwd")());
}

void ProjectWorkspace::enter() {
  previous_ = os_module().attr("getcwd")();
  folder_ = choose_folder();
  os_module().attr("chdir")(folder_);
  nb::list path = sys_path();
  entries_before_ = nb::cast<Py_ssize_t>(path.attr("count")(folder_));
  path.append(folder_);
}

bool ProjectWorkspace::exit(nb::handle, nb::handle, nb::handle) {
  os_module().attr("chdir")(previous_);
  nb::list path = sys_path();
  // Only while more copies of the folder are on the path than before the scope: an entry
  // that the scanned code removed leaves the user's own earlier entries alone.
  if (nb::cast<Py_ssize_t>(path.attr("count")(folder_)) <= entries_before_) return false;
  for (Py_ssize_t i = static_cast<Py_ssize_t>(nb::len(path)) - 1; i >= 0; --i) {
    if (nb::object(path[i]).equal(folder_)) {
      path.attr("pop")(i);
      break;
    }
  }
  return false;
}

void in_scan_scope(nb::handle filename, nb::handle workspace, const std::function<void()>& body,
                   std::unique_ptr<SecondInterruptEndsProcess> interrupts, nb::handle code) {
  // Ctrl-C is taken over before anything else: one that comes while the scan is prepared is
  // held for the script, which it interrupts as the script starts, instead of ending the
  // daemon in the middle of its own preparation.
  if (!interrupts) interrupts = std::make_unique<SecondInterruptEndsProcess>(true);
  DaemonStateGuard state(code_naming_libraries(filename, code));
  ProjectWorkspace scope(nb::borrow(filename), nb::borrow(workspace));
  scope.enter();
  // The state goes back first, so that leaving the folder meets the search path and the
  // working directory as the scope left them, whatever the script did to them.
  try {
    // As `python script.py` does, the script's own folder (links resolved) comes first on
    // the search path, so that the modules beside it are found before any other.
    if (PyUnicode_Check(filename.ptr())) {
      nb::object os_path = os_module().attr("path");
      sys_path().insert(0, os_path.attr("dirname")(os_path.attr("realpath")(filename)));
    }
    // A script that sets its own SIGINT action (ignores it, say) gets it for the first
    // Ctrl-C only: the second still ends the process. The module's entry goes back with the
    // rest of the daemon's functions after the scan.
    nb::handle signal = common::py::cached_module("signal");
    nb::object set_signal = signal.attr("signal");
    signal.attr("signal") = nb::cpp_function(
        [set_signal](nb::args args, nb::kwargs kwargs) -> nb::object {
          nb::object previous = set_signal(*args, **kwargs);
          nb::object number = args.size() > 0 ? nb::object(args[0]) : nb::object(nb::none());
          if (PyLong_Check(number.ptr()) && PyLong_AsLong(number.ptr()) == SIGINT) {
            SecondInterruptEndsProcess::take_over_again();
          }
          if (PyErr_Occurred() != nullptr) PyErr_Clear();
          return previous;
        },
        nb::name("signal"));
    // A "stop_scan" request that comes while the body runs interrupts the script.
    ScanStopWatcher stop_requests;
    body();
  } catch (...) {
    interrupts.reset();
    state.restore();
    scope.exit(nb::none(), nb::none(), nb::none());
    throw;
  }
  interrupts.reset();
  state.restore();
  scope.exit(nb::none(), nb::none(), nb::none());
}

InScanFolder::InScanFolder(nb::handle scan_results) {
  if (!nb::isinstance<implementations::scanner::py::CodeScannerResult>(scan_results)) return;
  const std::string& folder =
      nb::inst_ptr<implementations::scanner::py::CodeScannerResult>(scan_results)->working_directory();
  if (folder.empty()) return;
  std::error_code error;
  std::string current = std::filesystem::current_path(error).string();
  if (error || current == folder) return;
  std::filesystem::current_path(folder, error);
  if (!error) previous_ = std::move(current);
}

InScanFolder::~InScanFolder() {
  if (previous_.empty()) return;
  std::error_code error;
  std::filesystem::current_path(previous_, error);
}

WorkingDirectory::WorkingDirectory(nb::object path_) : path(std::move(path_)) {}

void WorkingDirectory::enter() {
  previous_ = os_module().attr("getcwd")();
  text_ = nb::str(path);
  os_module().attr("chdir")(path);
  sys_path().attr("insert")(0, text_);
}

bool WorkingDirectory::exit(nb::handle, nb::handle, nb::handle) {
  os_module().attr("chdir")(previous_);
  nb::list search = sys_path();
  if (nb::len(search) > 0 && nb::object(search[0]).equal(text_)) search.attr("pop")(0);
  return false;
}

}  // namespace pellar::engine::daemons::py
