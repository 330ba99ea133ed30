#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::py {

// The process state that the daemon relies on between requests and that a scanned script,
// which runs in the daemon's own process, can change: the working directory, the module
// search path (the list object and its entries), the environment, the signal handlers,
// the recursion limit, the standard streams and the builtins. Taken before a scan and put
// back after it, so the daemon serves the next request as it served the last.
class DaemonStateGuard {
 public:
  DaemonStateGuard();
  /// Puts the state back when `restore` was not called (the scan ended by an error).
  ~DaemonStateGuard();
  DaemonStateGuard(const DaemonStateGuard&) = delete;
  DaemonStateGuard& operator=(const DaemonStateGuard&) = delete;

  /// Puts back every piece that changed; a piece that cannot be put back is logged and
  /// the others still are.
  void restore();

 private:
  std::string working_directory_;
  nb::object path_;
  nb::list path_entries_;
  nb::object environ_;
  nb::dict environ_entries_;
  nb::object set_signal_;
  nb::object get_signal_;
  std::vector<std::pair<int, nb::object>> signal_handlers_;
  int recursion_limit_;
  nb::object stdout_;
  nb::object stderr_;
  nb::dict builtins_;
  nb::dict builtin_entries_;
  bool restored_ = false;
};

}  // namespace pellar::engine::daemons::py
