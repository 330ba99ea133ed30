#pragma once

// Helpers shared by the tracer's translation units (the hook and the scan run, the stacks,
// the capture of states), private to this folder.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "common/py/logging.hpp"
#include "common/py/nb.hpp"
#include "engine/entities/scanner/py/state_factory.hpp"
#include "engine/implementations/scanner/py/fast_locals.hpp"
#include "engine/implementations/scanner/py/frame_utils.hpp"
#include "engine/implementations/scanner/py/scanner_kernel.hpp"

namespace pellar::engine::implementations::scanner::py::tracer_internal {

namespace state_model = entities::scanner::py;
inline const common::py::Logger kLog("pellar_navlet.engine.implementations.scanner.tracer_scanner");

inline nb::object steal_frame(PyFrameObject* frame) { return nb::steal(reinterpret_cast<PyObject*>(frame)); }
inline PyFrameObject* as_frame(nb::handle frame) {
  // Methods reachable from Python take their frame from the caller: anything else is refused
  // before it is read as a frame.
  if (!PyFrame_Check(frame.ptr())) {
    throw nb::type_error(
        ("A Python frame object is needed, not a '" + std::string(Py_TYPE(frame.ptr())->tp_name) + "'.").c_str());
  }
  return reinterpret_cast<PyFrameObject*>(frame.ptr());
}
/// Whether a frame runs a coroutine, an asynchronous generator or an iterable coroutine.
inline bool async_code(PyFrameObject* frame) {
  PyCodeObject* code = PyFrame_GetCode(frame);
  const bool async = (code->co_flags & FrameConstants::kAsyncFlags) != 0;
  Py_DECREF(code);
  return async;
}
/// Whether the frame's caller is a coroutine frame: then this frame is awaited (or iterated)
/// there, inside that frame's task, and is no task's outermost frame.
inline bool driven_by_coroutine(PyFrameObject* frame) {
  PyFrameObject* back = PyFrame_GetBack(frame);
  if (back == nullptr) return false;
  const bool driven = async_code(back);
  Py_DECREF(back);
  return driven;
}
inline std::uintptr_t id_of(nb::handle value) { return reinterpret_cast<std::uintptr_t>(value.ptr()); }

/// Writes why an event was given up. Runs in a trace function, where nothing may escape
/// into the interpreter's C frames, and where the logger itself may fail (a script deep in
/// its recursion limit): any error of its own is dropped.
inline void note_skipped(const char* what, const std::exception& error) noexcept {
  try {
    const auto* python = dynamic_cast<const nb::python_error*>(&error);
    if (python == nullptr || !python->matches(PyExc_RecursionError)) kLog.debug(std::string(what) + error.what());
  } catch (...) {
  }
  PyErr_Clear();
}

}  // namespace pellar::engine::implementations::scanner::py::tracer_internal
