#include "spark/py/frame_release.hpp"

#include <string>
#include <string_view>

namespace pellar::spark::py {

namespace {

// The releases asked for inside an exchange, in order; made once the driver is out of it.
// Held for the process: an interpreter that exits releases nothing.
PyObject* kept_frames = nullptr;

bool exiting() { return !Py_IsInitialized() || _Py_IsFinalizing(); }

// The folder of the py4j package, which carries every exchange with the JVM ("" before py4j
// is imported, when no exchange can be under way).
const std::string& py4j_folder() {
  static std::string folder;
  if (!folder.empty()) return folder;
  PyObject* modules = PySys_GetObject("modules");                                         // borrowed
  PyObject* py4j = modules != nullptr ? PyDict_GetItemString(modules, "py4j") : nullptr;  // borrowed
  if (py4j == nullptr) return folder;
  nb::object file = nb::steal(PyObject_GetAttrString(py4j, "__file__"));
  if (!file.is_valid() || !PyUnicode_Check(file.ptr())) {
    PyErr_Clear();
    return folder;
  }
  std::string path = PyUnicode_AsUTF8(file.ptr());
  folder = path.substr(0, path.find_last_of("/\\") + 1);
  return folder;
}

// Whether this thread is inside an exchange with the JVM: one of py4j's frames is on its stack.
bool inside_exchange() {
  const std::string& folder = py4j_folder();
  if (folder.empty()) return false;
  PyFrameObject* top = PyEval_GetFrame();  // borrowed
  if (top == nullptr) return false;
  nb::object frame = nb::borrow(reinterpret_cast<PyObject*>(top));
  while (frame.is_valid() && !frame.is_none()) {
    auto* raw = reinterpret_cast<PyFrameObject*>(frame.ptr());
    nb::object code = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetCode(raw)));
    const char* file = PyUnicode_AsUTF8(reinterpret_cast<PyCodeObject*>(code.ptr())->co_filename);
    if (file == nullptr) {
      PyErr_Clear();
    } else if (std::string_view(file).starts_with(folder)) {
      return true;
    }
    frame = nb::steal(reinterpret_cast<PyObject*>(PyFrame_GetBack(raw)));
  }
  return false;
}

void unpersist_now(PyObject* frame) {
  PyObject* result = PyObject_CallMethod(frame, "unpersist", "O", Py_False);
  if (result == nullptr) {
    PyErr_Clear();  // a stopped session has nothing left to free
  } else {
    Py_DECREF(result);
  }
}

// Keeps `frame` for a later release; false when even that cannot be done (no memory), and the
// frame then stays cached until its session stops.
bool keep(PyObject* frame) {
  if (kept_frames == nullptr) kept_frames = PyList_New(0);
  if (kept_frames == nullptr || PyList_Append(kept_frames, frame) != 0) {
    PyErr_Clear();
    return false;
  }
  return true;
}

}  // namespace

void release_kept_frames() noexcept {
  if (kept_frames == nullptr || PyList_GET_SIZE(kept_frames) == 0 || exiting()) return;
  nb::error_scope keep_pending;
  if (inside_exchange()) return;
  // Taken out first: a release can free other owners, whose releases join a fresh list.
  nb::object frames = nb::steal(kept_frames);
  kept_frames = nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(frames.ptr()); ++i) unpersist_now(PyList_GET_ITEM(frames.ptr(), i));
}

void unpersist_quietly(nb::handle frame) noexcept {
  if (!frame.is_valid() || frame.is_none() || exiting()) return;
  // The error a freed owner's caller is raising stays raised.
  nb::error_scope keep_pending;
  if (inside_exchange()) {
    keep(frame.ptr());
    return;
  }
  release_kept_frames();
  unpersist_now(frame.ptr());
}

}  // namespace pellar::spark::py
