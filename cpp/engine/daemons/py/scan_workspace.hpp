#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/py/nb.hpp"
#include "engine/daemons/process_state.hpp"

namespace pellar::engine::daemons::py {

/// The user's script as one text: a notebook as its code cells joined with "\n", any other
/// file through the interpreter's line cache. A path that is not a readable regular file
/// (from the working directory; the module search path is not searched) raises
/// `FileNotFoundError`, so that a scan of it fails instead of succeeding empty.
nb::str get_file_source(nb::handle path);

/// Scans the file at `path` with `code_scanner`, with `__file__` set to the path as given and
/// `sys.argv` the list of that path alone; run inside `in_scan_scope`, whose state guard puts
/// the daemon's `sys.argv` back.
nb::object scan_file(nb::handle code_scanner, nb::handle path);

/// The value under `key` of the object under `section` of `payload`; none otherwise.
nb::object get_value_from_json(nb::handle payload, nb::handle section, nb::handle key);

// The scope of one scan: the workspace (when the script lies within it) or the script's
// folder becomes the working directory and the last entry of `sys.path`; leaving restores
// the directory and removes the appended entry, searching from the end and tolerating its
// absence (the scanned code may have removed it), so earlier entries keep their places.
class ProjectWorkspace {
 public:
  ProjectWorkspace(nb::object filename, nb::object workspace_folder);
  void enter();
  bool exit(nb::handle type, nb::handle value, nb::handle traceback);

  /// The folder that the scope chooses (before entering).
  nb::str choose_folder() const;

  nb::object filename;
  nb::object workspace_folder;

 private:
  nb::object previous_;
  nb::str folder_;
  Py_ssize_t entries_before_ = 0;
};

// A scoped working directory: `path` becomes the working directory and the first entry of
// `sys.path`; leaving restores the directory and pops the entry only if it is still first.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(nb::object path);
  void enter();
  bool exit(nb::handle type, nb::handle value, nb::handle traceback);

  nb::object path;

 private:
  nb::object previous_;
  nb::str text_;
};

// The working directory of the scan that made `scan_results` (the folder its code started
// in), entered for as long as this lives, and the one before put back after: what a scanned
// object reads only when it is used (a lazy plan over a relative path) is read from the same
// folder as in the scan. Only the folder the scan itself recorded is entered, never one that
// a request names; a result that recorded none, or a folder gone since, leaves the
// directory as it is. The search path is not touched.
class InScanFolder {
 public:
  explicit InScanFolder(nb::handle scan_results);
  ~InScanFolder();
  InScanFolder(const InScanFolder&) = delete;
  InScanFolder& operator=(const InScanFolder&) = delete;

 private:
  std::string previous_;
};

/// Runs `body` in the scan folder of `filename` (a `ProjectWorkspace` entered before and left
/// after it, whichever way it ends), with the daemon's process state taken before the body
/// and put back after it (`DaemonStateGuard`).
// Passes a Ctrl-C held while a scan was prepared on as the scanned code starts (the
// scanner's run frame, or a first frame in `globals`), so that the script or cell is what it
// interrupts. The thread's
// profile function is borrowed until that event and given back then, or when this ends.
class PassOnAtScriptStart {
 public:
  explicit PassOnAtScriptStart(nb::handle globals);
  ~PassOnAtScriptStart();
  PassOnAtScriptStart(const PassOnAtScriptStart&) = delete;
  PassOnAtScriptStart& operator=(const PassOnAtScriptStart&) = delete;

 private:
  static Py_tracefunc& previous_function();
  static nb::object& previous_object();
  static void give_back();
  static int on_event(PyObject* globals, PyFrameObject* frame, int what, PyObject* arg);
};

/// `interrupts`: the guard that took Ctrl-C over when the request came, holding the first
/// for the script (one is made here when none is given). `code`: the text the scan runs when
/// the request carries it (a cell); otherwise the file's text tells which data libraries the
/// scan loads beforehand.
void in_scan_scope(nb::handle filename, nb::handle workspace, const std::function<void()>& body,
                   std::unique_ptr<SecondInterruptEndsProcess> interrupts = nullptr, nb::handle code = nb::handle());

}  // namespace pellar::engine::daemons::py
