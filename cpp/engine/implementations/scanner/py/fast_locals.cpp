#include "engine/implementations/scanner/py/fast_locals.hpp"

#include <array>
#include <span>

#include "engine/implementations/scanner/py/code_scanner_result.hpp"
#include "engine/implementations/scanner/py/scanner_kernel.hpp"

// The frame's own layout: what a function's locals hold is read in place.
#define Py_BUILD_CORE 1
#include <internal/pycore_frame.h>
#undef Py_BUILD_CORE

namespace pellar::engine::implementations::scanner::py {

static_assert(PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000,
              "the frame layout read here is that of Python 3.11");

FastLocals fast_local_ids(PyFrameObject* frame, std::uintptr_t* ids, std::size_t capacity, std::size_t& count) {
  count = 0;
  _PyInterpreterFrame* data = frame->f_frame;
  PyCodeObject* code = data->f_code;
  if ((code->co_flags & CO_OPTIMIZED) == 0) return FastLocals::kNotFast;
  auto add = [&](PyObject* value) {
    if (value == nullptr) return true;
    if (count == capacity) return false;
    ids[count++] = reinterpret_cast<std::uintptr_t>(value);
    return true;
  };
  for (int i = 0; i < code->co_nlocalsplus; ++i) {
    PyObject* value = data->localsplus[i];
    if (!add(value)) return FastLocals::kTooMany;
    // A cell stands for its content once the frame has made it; before, the slot holds an
    // argument's own value, which may be a cell too.
    if (value != nullptr && PyCell_Check(value) && !add(PyCell_GET(value))) return FastLocals::kTooMany;
  }
  // Free variables that the frame has not copied in yet are its function's closure cells.
  if (code->co_nfreevars > 0 && data->f_func != nullptr) {
    PyObject* closure = data->f_func->func_closure;
    if (closure != nullptr && PyTuple_Check(closure)) {
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(closure); ++i) {
        PyObject* cell = PyTuple_GET_ITEM(closure, i);
        if (!add(cell) || (PyCell_Check(cell) && !add(PyCell_GET(cell)))) return FastLocals::kTooMany;
      }
    }
  }
  // Names written into the frame's mapping from outside stay there beside the variables.
  if (data->f_locals != nullptr && PyDict_Check(data->f_locals)) {
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(data->f_locals, &position, &key, &value) != 0) {
      if (!add(value)) return FastLocals::kTooMany;
    }
  }
  return FastLocals::kRead;
}

PyObject* frame_code(PyFrameObject* frame) { return reinterpret_cast<PyObject*>(frame->f_frame->f_code); }

void stop_line_events(PyFrameObject* frame) { frame->f_trace_lines = 0; }

PyObject* caller_code(PyFrameObject* frame) {
  if (frame->f_back != nullptr) return frame_code(frame->f_back);
  _PyInterpreterFrame* previous = frame->f_frame->previous;
  while (previous != nullptr && _PyFrame_IsIncomplete(previous)) previous = previous->previous;
  return previous == nullptr ? nullptr : reinterpret_cast<PyObject*>(previous->f_code);
}

scanner::SourceSpan instruction_span(PyFrameObject* frame) {
  scanner::SourceSpan span;
  const int lasti = PyFrame_GetLasti(frame);
  if (lasti < 0) return span;
  auto* code = reinterpret_cast<PyCodeObject*>(frame_code(frame));
  if (PyCode_Addr2Location(code, lasti, &span.line, &span.col, &span.end_line, &span.end_col) == 0) return {};
  return span;
}

// The kernel's tests of library frames run on most events of a scan: here, the frames'
// codes are read without a call.
bool ScannerKernel::plain_library(PyFrameObject* frame) const { return plain_library_code(frame_code(frame)); }

namespace {

// Whether a library frame's return goes into library code (or nowhere): only a value returned
// into user code is captured.
inline bool returns_into_library(const ScannerKernel& kernel, PyFrameObject* frame) {
  const PyObject* back = caller_code(frame);
  return back == nullptr || kernel.plain_library_code(back);
}

// The trace hook's library path: one read of the frame's code.
inline bool settle_traced(const ScannerKernel& kernel, PyFrameObject* frame, int what) {
  if (!kernel.plain_library_code(frame_code(frame))) return false;
  switch (what) {
    case PyTrace_CALL:
      stop_line_events(frame);
      return true;
    case PyTrace_RETURN:
      // A library frame is never among the frames the return handler lets go.
      return returns_into_library(kernel, frame);
    default:
      return true;  // lines and exceptions of library code record nothing
  }
}

// The profile hook's: calls into C and calls of plain library code record nothing, nor does
// a return of plain library code into library code or into no frame.
inline bool settle_profiled(const ScannerKernel& kernel, PyFrameObject* frame, int what) {
  switch (what) {
    case PyTrace_CALL:
      return kernel.plain_library_code(frame_code(frame));
    case PyTrace_RETURN:
      return kernel.plain_library_code(frame_code(frame)) && returns_into_library(kernel, frame);
    default:
      return what == PyTrace_C_CALL || what == PyTrace_C_RETURN || what == PyTrace_C_EXCEPTION;
  }
}

}  // namespace

LatestHook latest_trace_hook;
LatestHook latest_profile_hook;

int trace_hook(PyObject* object, PyFrameObject* frame, int what, PyObject* arg) {
  if (object == latest_trace_hook.object && settle_traced(*latest_trace_hook.kernel, frame, what)) return 0;
  return trace_event(object, frame, what, arg);
}

int profile_hook(PyObject* object, PyFrameObject* frame, int what, PyObject* arg) {
  if (object == latest_profile_hook.object && settle_profiled(*latest_profile_hook.kernel, frame, what)) return 0;
  return profile_event(object, frame, what, arg);
}

ScannerKernel::~ScannerKernel() {
  latest_trace_hook.end(*this);
  latest_profile_hook.end(*this);
}

bool ScannerKernel::library_return(PyFrameObject* frame) const {
  return plain_library(frame) && returns_into_library(*this, frame);
}

bool ScannerKernel::settle_library_event(PyFrameObject* frame, int what) const {
  return settle_traced(*this, frame, what);
}

bool locals_may_have_state(PyFrameObject* frame, const CodeScannerResult& store) {
  // The addresses are taken while no Python runs, and looked up after: a function's from
  // where the interpreter keeps its variables, the module level's from its own mapping.
  constexpr std::size_t kBuffered = 32;
  std::array<std::uintptr_t, kBuffered> ids;  // only the first `count` are read
  std::size_t count = 0;
  const FastLocals fast = fast_local_ids(frame, ids.data(), kBuffered, count);
  if (fast == FastLocals::kTooMany) return true;
  if (fast == FastLocals::kNotFast) {
    nb::dict locals = ScannerKernel::locals_of(frame, false);
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(locals.ptr(), &position, &key, &value) != 0) {
      if (count == kBuffered) return true;
      ids[count++] = reinterpret_cast<std::uintptr_t>(value);
    }
  }
  return count != 0 && store.has_any_object(std::span<const std::uintptr_t>(ids.data(), count));
}

}  // namespace pellar::engine::implementations::scanner::py
