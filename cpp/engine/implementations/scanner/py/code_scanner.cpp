/*
 * Prepares a script or cell, runs it through the tracer and hands back the scan's result.
 * Construction gathers the library folders and marks their files as not user code, and the tracer
 * receives both collections. A scan without locals runs in a globals dictionary, while a scan with
 * locals runs in that namespace and puts its `__file__` and `__name__` back afterwards, even when
 * the scan throws.
 */
#include "engine/implementations/scanner/py/code_scanner.hpp"

#include <string_view>

#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "engine/implementations/scanner/scan_preparation.hpp"
#include "engine/implementations/scanner/py/tracer_scanner.hpp"

namespace pellar::engine::implementations::scanner::py {
namespace {

const common::py::Logger kLog("pellar_navlet.engine.implementations.scanner.code_scanner");

}  // namespace

// Being a set, it merges folders reported twice, as when `purelib` and `platlib` are the same
// path.
nb::set library_module_paths() {
  nb::handle site = common::py::cached_module("site");
  nb::handle sysconfig = common::py::cached_module("sysconfig");
  nb::set paths;
  for (nb::handle path : site.attr("getsitepackages")()) paths.add(path);
  paths.add(site.attr("getusersitepackages")());
  for (nb::handle name : sysconfig.attr("get_path_names")()) paths.add(sysconfig.attr("get_path")(name));
  return paths;
}

// The tracer comes last because it is handed the skip paths and the already filled cache.
DebuggerCodeScanner::DebuggerCodeScanner(nb::object telemetry) : telemetry(std::move(telemetry)) {
  module_paths_to_skip = library_module_paths();
  user_code_cache = nb::dict();
  populate_user_code_cache();
  tracer_scanner = nb::cast(TracerScannerImplementation(module_paths_to_skip, user_code_cache));
}

void DebuggerCodeScanner::populate_user_code_cache() {
  // `borrow` shares the dictionary rather than copying it, so these writes land in
  // `user_code_cache` itself.
  nb::dict cache = nb::borrow<nb::dict>(user_code_cache);
  for (nb::handle path : module_paths_to_skip) {
    for (const std::string& file : scanner::python_files_under(nb::cast<std::string>(path))) {
      cache[nb::str(file.c_str(), file.size())] = false;
    }
  }
  for (std::string_view name : scanner::kPseudoFiles) cache[nb::str(name.data(), name.size())] = false;
}

nb::object DebuggerCodeScanner::scan_code(const std::string& code_str, nb::object scan_globals,
                                          nb::object scan_locals) {
  const std::string prepared = scanner::prepare_cell(code_str);
  auto* tracer = nb::inst_ptr<TracerScannerImplementation>(tracer_scanner);
  nb::object result;
  if (scan_locals.is_none()) {
    if (scan_globals.is_none()) {
      scan_globals = nb::dict();
      scan_globals["__name__"] = "__main__";
    } else if (!common::py::sequence_contains(scan_globals, nb::str("__name__"))) {
      // Written into the caller's own dictionary, where it stays after the scan; a `__name__`
      // already there is kept.
      scan_globals["__name__"] = "__main__";
    }
    result = tracer->scan(prepared, scan_globals, nb::none());
  } else {
    // A notebook cell runs in the kernel's own namespace, with the scan's `__file__` and
    // `__name__` there for the scan only.
    nb::object sentinel = nb::steal(PyBaseObject_Type.tp_alloc(&PyBaseObject_Type, 0));
    // The fresh sentinel equals no stored value, so a key that held None is put back as None, and
    // only a key that was absent is removed. The old values must be read before the assignments
    // below.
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
          // The None default covers a cell that deleted the key itself.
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
  // Reached only when the scan did not throw. A Python error from telemetry is logged, so it
  // cannot cost the caller the result.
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

// The path set and the cache stay: as filled here they hold just strings and booleans, so no
// reference cycle runs through them.
void DebuggerCodeScanner::clear() {
  tracer_scanner.reset();
  telemetry.reset();
}

}  // namespace pellar::engine::implementations::scanner::py
