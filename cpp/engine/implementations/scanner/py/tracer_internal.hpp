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
#include "engine/implementations/scanner/py/frame_utils.hpp"
#include "engine/implementations/scanner/py/scanner_kernel.hpp"

// PyMember_SetOne; after Python.h (included by nb.hpp), as the interpreter's headers require.
#include <structmember.h>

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

/// The member record of `frame.f_trace_lines`, or null when the frame type has none.
inline PyMemberDef* frame_trace_lines_member() {
  PyObject* descriptor = PyDict_GetItemString(PyFrame_Type.tp_dict, "f_trace_lines");
  if (descriptor == nullptr || !PyObject_TypeCheck(descriptor, &PyMemberDescr_Type)) return nullptr;
  return reinterpret_cast<PyMemberDescrObject*>(descriptor)->d_member;
}

/// Turns off the line events of a frame. A writable boolean member is written in place, as
/// its own setter would write it: this runs on every call of library code. Any other form of
/// the member goes through its setter.
inline void stop_line_events(PyFrameObject* frame) {
  static PyMemberDef* member = frame_trace_lines_member();
  static const bool in_place = member != nullptr && member->type == T_BOOL && (member->flags & READONLY) == 0;
  if (in_place) {
    *(reinterpret_cast<char*>(frame) + member->offset) = 0;
    return;
  }
  static PyObject* name = PyUnicode_InternFromString("f_trace_lines");
  const int failed = member != nullptr ? PyMember_SetOne(reinterpret_cast<char*>(frame), member, Py_False)
                                       : PyObject_SetAttr(reinterpret_cast<PyObject*>(frame), name, Py_False);
  if (failed != 0) throw nb::python_error();
}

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
