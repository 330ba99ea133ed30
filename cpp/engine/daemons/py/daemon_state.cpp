#include "engine/daemons/py/daemon_state.hpp"

#include <filesystem>
#include <system_error>

#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"

namespace pellar::engine::daemons::py {
namespace {

const common::py::Logger kLog("pellar_navlet.engine.daemons.utils");

nb::object sys_attribute(const char* name) {
  PyObject* value = PySys_GetObject(name);
  return value == nullptr ? nb::none() : nb::borrow(value);
}

// Makes `target` hold exactly the entries of `saved`, changing only what differs, through
// the mapping's own item methods (os.environ's reach the C environment with them).
void put_back_entries(nb::handle target, const nb::dict& saved) {
  nb::list current = nb::steal<nb::list>(PyMapping_Keys(target.ptr()));
  if (!current.is_valid()) throw nb::python_error();
  for (nb::handle key : current) {
    if (PyDict_Contains(saved.ptr(), key.ptr()) == 0 && PyObject_DelItem(target.ptr(), key.ptr()) != 0) {
      throw nb::python_error();
    }
  }
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t position = 0;
  while (PyDict_Next(saved.ptr(), &position, &key, &value)) {
    nb::object now = nb::steal(PyObject_GetItem(target.ptr(), key));
    if (!now.is_valid()) PyErr_Clear();
    if (now.is_valid() && now.ptr() == value) continue;
    if (PyObject_SetItem(target.ptr(), key, value) != 0) throw nb::python_error();
  }
}

template <typename Step>
void restore_step(const char* what, Step step) {
  try {
    step();
  } catch (const std::exception& e) {
    PyErr_Clear();
    try {
      kLog.warning(std::string("Could not restore ") + what + " after the scan: " + e.what());
    } catch (...) {
    }
  }
}

}  // namespace

DaemonStateGuard::DaemonStateGuard() : recursion_limit_(Py_GetRecursionLimit()) {
  std::error_code error;
  working_directory_ = std::filesystem::current_path(error).string();
  path_ = sys_attribute("path");
  if (PyList_Check(path_.ptr())) path_entries_ = nb::list(path_);
  nb::handle os = common::py::cached_module("os");
  environ_ = os.attr("environ");
  environ_entries_ = nb::steal<nb::dict>(PyDict_New());
  if (PyDict_Update(environ_entries_.ptr(), environ_.ptr()) != 0) throw nb::python_error();
  // The module's functions are held here, before the script can rebind them.
  nb::handle signal = common::py::cached_module("signal");
  set_signal_ = signal.attr("signal");
  get_signal_ = signal.attr("getsignal");
  for (nb::handle number : signal.attr("valid_signals")()) {
    nb::object handler = get_signal_(number);
    // A handler installed outside Python cannot be put back from Python.
    if (!handler.is_none()) signal_handlers_.emplace_back(nb::cast<int>(number), handler);
  }
  stdout_ = sys_attribute("stdout");
  stderr_ = sys_attribute("stderr");
  builtins_ = nb::borrow<nb::dict>(common::py::cached_module("builtins").attr("__dict__"));
  builtin_entries_ = nb::steal<nb::dict>(PyDict_Copy(builtins_.ptr()));
}

DaemonStateGuard::~DaemonStateGuard() {
  if (restored_) return;
  try {
    restore();
  } catch (...) {
    PyErr_Clear();
  }
}

void DaemonStateGuard::restore() {
  restored_ = true;
  restore_step("the builtins", [&] { put_back_entries(builtins_, builtin_entries_); });
  restore_step("the standard streams", [&] {
    if (PySys_SetObject("stdout", stdout_.ptr()) != 0 || PySys_SetObject("stderr", stderr_.ptr()) != 0) {
      throw nb::python_error();
    }
  });
  restore_step("the recursion limit", [&] { Py_SetRecursionLimit(recursion_limit_); });
  restore_step("the working directory", [&] {
    if (!working_directory_.empty()) std::filesystem::current_path(working_directory_);
  });
  restore_step("the module search path", [&] {
    if (path_entries_.is_valid()) {
      if (PySys_SetObject("path", path_.ptr()) != 0) throw nb::python_error();
      if (PyList_SetSlice(path_.ptr(), 0, PY_SSIZE_T_MAX, path_entries_.ptr()) != 0) throw nb::python_error();
    }
  });
  restore_step("the environment", [&] {
    nb::handle os = common::py::cached_module("os");
    if (!os.attr("environ").is(environ_)) os.attr("environ") = environ_;
    put_back_entries(environ_, environ_entries_);
  });
  restore_step("the signal handlers", [&] {
    for (const auto& [number, handler] : signal_handlers_) {
      if (!get_signal_(number).is(handler)) set_signal_(number, handler);
    }
  });
}

}  // namespace pellar::engine::daemons::py
