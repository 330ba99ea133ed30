#include "engine/daemons/py/daemon_state.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "common/py/import_cache.hpp"
#include "engine/daemons/process_state.hpp"
#include "engine/daemons/scan_paths.hpp"

// The guard's watch over the daemon's own descriptors and over the exit functions a script
// registers: `os.close`, `os.closerange` and `os.dup2` leave the daemon's descriptors open,
// and `atexit.register` records the functions registered from the user's own code.

namespace pellar::engine::daemons::py {
namespace {

// Whether a code file lies in the installed or standard-library folders.
bool library_file(nb::handle path, nb::handle library_paths) {
  if (!PyUnicode_Check(path.ptr())) return false;
  std::string text = nb::cast<std::string>(path);
  if (text.empty() || text.front() != '/') return false;
  for (nb::handle root : library_paths) {
    if (PyUnicode_Check(root.ptr()) && path_lies_within(text, nb::cast<std::string>(root))) return true;
  }
  return false;
}

// The file of the Python code that called the running C function.
nb::object calling_file() {
  PyFrameObject* frame = PyEval_GetFrame();
  if (frame == nullptr) return nb::none();
  nb::object code = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(frame)));
  return nb::borrow(reinterpret_cast<PyCodeObject*>(code.ptr())->co_filename);
}

[[noreturn]] void refuse_descriptor() {
  PyErr_SetObject(PyExc_OSError, nb::make_tuple(EBADF, std::strerror(EBADF)).ptr());
  throw nb::python_error();
}

int descriptor_argument(const nb::args& args, const nb::kwargs& kwargs, std::size_t index, const char* name) {
  nb::object value;
  if (args.size() > index) {
    value = args[index];
  } else if (kwargs.contains(name)) {
    value = kwargs[name];
  } else {
    return -1;
  }
  if (!PyLong_Check(value.ptr())) return -1;
  int overflow = 0;
  long number = PyLong_AsLongAndOverflow(value.ptr(), &overflow);
  if (number == -1 && PyErr_Occurred() != nullptr) PyErr_Clear();
  return overflow != 0 || number < 0 || number > INT32_MAX ? -1 : static_cast<int>(number);
}

}  // namespace

void DaemonStateGuard::guard_descriptors_and_exit_functions() {
  console_ = std::make_unique<ConsoleDescriptors>();
  // The pipes of the library trackers running now are theirs to close when a tracker ends.
  auto held = std::make_shared<NotedDescriptors>(
      NotedDescriptors::open_now(workers_ ? workers_->tracker_pipes() : std::set<int>{}));
  daemon_descriptors_ = held;
  nb::handle os = common::py::cached_module("os");
  nb::object close = os.attr("close");
  nb::object close_range = os.attr("closerange");
  nb::object duplicate_to = os.attr("dup2");
  os.attr("close") = nb::cpp_function(
      [held, close](nb::args args, nb::kwargs kwargs) -> nb::object {
        const int descriptor = descriptor_argument(args, kwargs, 0, "fd");
        if (descriptor >= 0 && held->still_open(descriptor)) refuse_descriptor();
        return close(*args, **kwargs);
      },
      nb::name("close"));
  os.attr("closerange") = nb::cpp_function(
      [held, close_range](nb::args args, nb::kwargs kwargs) -> nb::object {
        long long bounds[2] = {0, 0};
        for (std::size_t i = 0; i < 2; ++i) {
          if (args.size() != 2 || kwargs.size() != 0 || !PyLong_Check(args[i].ptr()))
            return close_range(*args, **kwargs);
          int overflow = 0;
          bounds[i] = PyLong_AsLongLongAndOverflow(args[i].ptr(), &overflow);
          if (overflow > 0) bounds[i] = INT32_MAX;
          if (overflow < 0) bounds[i] = -1;
        }
        if (bounds[0] < 0 || bounds[1] < 0) return close_range(*args, **kwargs);
        // The ranges between the daemon's descriptors are closed; theirs stay open.
        long long start = bounds[0];
        for (int descriptor : held->still_open_within(bounds[0], bounds[1])) {
          if (start < descriptor) close_range(start, descriptor);
          start = descriptor + 1;
        }
        if (start < bounds[1]) close_range(start, bounds[1]);
        return nb::none();
      },
      nb::name("closerange"));
  os.attr("dup2") = nb::cpp_function(
      [held, duplicate_to](nb::args args, nb::kwargs kwargs) -> nb::object {
        const int descriptor = descriptor_argument(args, kwargs, 1, "fd2");
        if (descriptor >= 0 && held->still_open(descriptor)) refuse_descriptor();
        return duplicate_to(*args, **kwargs);
      },
      nb::name("dup2"));
  // Exit functions registered from the user's own code are unregistered after the scan;
  // those of the libraries, which stay loaded, are kept.
  nb::handle atexit = common::py::cached_module("atexit");
  nb::object register_ = atexit.attr("register");
  nb::list recorded;
  exit_functions_ = recorded;
  nb::object libraries = library_paths_;
  atexit.attr("register") = nb::cpp_function(
      [register_, recorded, libraries](nb::args args, nb::kwargs kwargs) -> nb::object {
        nb::object function = register_(*args, **kwargs);
        if (args.size() > 0 && !library_file(calling_file(), libraries) &&
            PyList_Append(recorded.ptr(), args[0].ptr()) != 0) {
          throw nb::python_error();
        }
        return function;
      },
      nb::name("register"));
}

}  // namespace pellar::engine::daemons::py
