#pragma once

#include <string>

#include "common/py/nb.hpp"
#include "engine/interfaces/py/contracts.hpp"

namespace pellar::engine::implementations::scanner::py {

/// The folders of installed and standard-library code: the site-packages folders (the
/// user's too) and every path of the interpreter's installation scheme.
nb::set library_module_paths();

// The scanner the daemon holds: it prepares a script or cell, runs it through its tracer
// and reports one "scan" usage event per completed scan.
class DebuggerCodeScanner : public interfaces::py::AbstractCodeScanner {
 public:
  explicit DebuggerCodeScanner(nb::object telemetry);

  nb::object scan_code(const std::string& code_str, nb::object scan_globals, nb::object scan_locals);
  void populate_user_code_cache();

  nb::object module_paths_to_skip;
  nb::object user_code_cache;
  nb::object tracer_scanner;
  nb::object telemetry;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

}  // namespace pellar::engine::implementations::scanner::py
