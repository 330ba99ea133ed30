#include "engine/implementations/scanner/py/code_scanner.hpp"

#include <filesystem>
#include <system_error>

#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "engine/implementations/scanner/py/tracer_scanner.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

const common::py::Logger kLog("pellar_navlet.engine.implementations.scanner.code_scanner");

constexpr const char* kPseudoFiles[] = {"<frozen importlib._bootstrap>", "<frozen importlib._bootstrap_external>",
                                        "<frozen zipimport>", "<frozen abc>",
                                        "<attrs generated methods jsonschema._types.TypeChecker>"};

}  // namespace

std::string prepare_cell(const std::string& code) {
  std::string out;
  out.reserve(code.size() + 8);
  bool line_start = true;
  for (char c : code) {
    if (line_start && c == '%') out += '#';
    out += c;
    line_start = c == '\n';
  }
  return out + " \npass";
}

nb::set library_module_paths() {
  nb::handle site = common::py::cached_module("site");
  nb::handle sysconfig = common::py::cached_module("sysconfig");
  nb::set paths;
  for (nb::handle path : site.attr("getsitepackages")()) paths.add(path);
  paths.add(site.attr("getusersitepackages")());
  for (nb::handle name : sysconfig.attr("get_path_names")()) paths.add(sysconfig.attr("get_path")(name));
  return paths;
}

DebuggerCodeScanner::DebuggerCodeScanner(nb::object telemetry) : telemetry(std::move(telemetry)) {
  module_paths_to_skip = library_module_paths();
  user_code_cache = nb::dict();
  populate_user_code_cache();
  tracer_scanner = nb::cast(TracerScannerImplementation(module_paths_to_skip, user_code_cache));
}

void DebuggerCodeScanner::populate_user_code_cache() {
  namespace fs = std::filesystem;
  nb::dict cache = nb::borrow<nb::dict>(user_code_cache);
  for (nb::handle path : module_paths_to_skip) {
    const fs::path root(nb::cast<std::string>(path));
    std::error_code error;
    if (!fs::is_directory(root, error)) continue;
    // Symbolic links to folders are not followed; unreadable folders are passed over.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
      if (it->path().extension() == ".py" && it->is_regular_file(error)) {
        cache[nb::str(fs::absolute(it->path()).string().c_str())] = false;
      }
    }
  }
  for (const char* name : kPseudoFiles) cache[name] = false;
}

nb::object DebuggerCodeScanner::scan_code(const std::string& code_str, nb::object scan_globals,
                                          nb::object scan_locals) {
  const std::string prepared = prepare_cell(code_str);
  auto* tracer = nb::inst_ptr<TracerScannerImplementation>(tracer_scanner);
  nb::object result;
  if (scan_locals.is_none()) {
    if (scan_globals.is_none()) {
      scan_globals = nb::dict();
      scan_globals["__name__"] = "__main__";
    } else if (!common::py::sequence_contains(scan_globals, nb::str("__name__"))) {
      scan_globals["__name__"] = "__main__";
    }
    result = tracer->scan(prepared, scan_globals, nb::none());
  } else {
    // A notebook cell runs in the kernel's own namespace, with the scan's `__file__` and
    // `__name__` there for the scan only.
    nb::object sentinel = nb::steal(PyBaseObject_Type.tp_alloc(&PyBaseObject_Type, 0));
    const char* keys[] = {"__file__", "__name__"};
    nb::object saved[2];
    for (int i = 0; i < 2; ++i) saved[i] = scan_locals.attr("get")(keys[i], sentinel);
    if (!scan_globals.is_none() && common::py::sequence_contains(scan_globals, nb::str("__file__")))
      scan_locals["__file__"] = scan_globals["__file__"];
    scan_locals["__name__"] =
        scan_globals.is_none() ? nb::object(nb::str("__main__")) : scan_globals.attr("get")("__name__", "__main__");
    auto restore = [&]() {
      for (int i = 0; i < 2; ++i) {
        if (saved[i].is(sentinel)) {
          scan_locals.attr("pop")(keys[i], nb::none());
        } else {
          scan_locals[keys[i]] = saved[i];
        }
      }
    };
    try {
      result = tracer->scan(prepared, scan_locals, nb::none());
    } catch (...) {
      restore();
      throw;
    }
    restore();
  }
  if (!telemetry.is_none()) {
    try {
      telemetry.attr("event")("scan", "");
    } catch (nb::python_error& e) {
      kLog.warning(std::string("The scan's telemetry event failed: ") + e.what());
    }
  }
  return result;
}

int DebuggerCodeScanner::traverse(visitproc visit, void* arg) const {
  Py_VISIT(module_paths_to_skip.ptr());
  Py_VISIT(user_code_cache.ptr());
  Py_VISIT(tracer_scanner.ptr());
  Py_VISIT(telemetry.ptr());
  return 0;
}

void DebuggerCodeScanner::clear() {
  tracer_scanner.reset();
  telemetry.reset();
}

}  // namespace pellar::engine::implementations::scanner::py
