#include "engine/implementations/scanner/py/fast_locals.hpp"

#include <array>
#include <span>

#include "engine/implementations/scanner/py/code_scanner_result.hpp"
#include "engine/implementations/scanner/py/scanner_kernel.hpp"

// The frame's own layout: what a function's locals hold is read in place.
#define Py_BUILD_CORE 1
#include <internal/pycore_code.h>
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

bool plain_locals(PyFrameObject* frame, std::vector<std::pair<nb::object, nb::object>>& out) {
  _PyInterpreterFrame* data = frame->f_frame;
  PyCodeObject* code = data->f_code;
  // A frame that keeps no stack (one that has ended) is left to the mapping as well.
  if ((code->co_flags & CO_OPTIMIZED) == 0 || data->f_locals != nullptr || data->stacktop == 0 ||
      code->co_ncellvars != 0 || code->co_nfreevars != 0)
    return false;
  // The bound variables must lead the code's list: a variable bound after one listed before it
  // is not would come last in a mapping made before, while that one was not bound.
  std::size_t bound = 0;
  for (int i = 0; i < code->co_nlocalsplus; ++i) {
    if (_PyLocals_GetKind(code->co_localspluskinds, i) != CO_FAST_LOCAL) return false;
    if (data->localsplus[i] == nullptr) continue;
    if (bound != static_cast<std::size_t>(i)) return false;
    ++bound;
  }
  out.reserve(out.size() + bound);
  for (int i = 0; i < code->co_nlocalsplus; ++i) {
    PyObject* value = data->localsplus[i];
    if (value != nullptr)
      out.emplace_back(nb::borrow(PyTuple_GET_ITEM(code->co_localsplusnames, i)), nb::borrow(value));
  }
  return true;
}

int local_slot(PyCodeObject* code, const char* name) {
  if ((code->co_flags & CO_OPTIMIZED) == 0) return kMappingLocal;
  for (int i = 0; i < code->co_nlocalsplus; ++i) {
    PyObject* listed = PyTuple_GET_ITEM(code->co_localsplusnames, i);
    if (!PyUnicode_Check(listed) || PyUnicode_CompareWithASCIIString(listed, name) != 0) continue;
    // A cell's content depends on whether the frame has made the cell yet; the mapping knows.
    return _PyLocals_GetKind(code->co_localspluskinds, i) == CO_FAST_LOCAL ? i : kMappingLocal;
  }
  return kNoLocal;
}

PyObject* fast_local(PyFrameObject* frame, int slot) { return frame->f_frame->localsplus[slot]; }

PyObject* frame_code(PyFrameObject* frame) { return reinterpret_cast<PyObject*>(frame->f_frame->f_code); }

void stop_line_events(PyFrameObject* frame) { frame->f_trace_lines = 0; }

namespace {

// Read inline by the hooks on every return.
[[gnu::always_inline]] inline PyObject* caller_code_in_place(PyFrameObject* frame) {
  if (frame->f_back != nullptr) return reinterpret_cast<PyObject*>(frame->f_back->f_frame->f_code);
  _PyInterpreterFrame* previous = frame->f_frame->previous;
  while (previous != nullptr && _PyFrame_IsIncomplete(previous)) previous = previous->previous;
  return previous == nullptr ? nullptr : reinterpret_cast<PyObject*>(previous->f_code);
}

}  // namespace

PyObject* caller_code(PyFrameObject* frame) { return caller_code_in_place(frame); }

scanner::SourceSpan instruction_span(PyFrameObject* frame) {
  scanner::SourceSpan span;
  const int lasti = PyFrame_GetLasti(frame);
  if (lasti < 0) return span;
  auto* code = reinterpret_cast<PyCodeObject*>(frame_code(frame));
  if (PyCode_Addr2Location(code, lasti, &span.line, &span.col, &span.end_line, &span.end_col) == 0) return {};
  return span;
}

scanner::SourceSpan instruction_span(PyFrameObject* frame, CodeInfo& info) {
  const int lasti = PyFrame_GetLasti(frame);
  if (lasti < 0) return {};
  for (const auto& [at, span] : info.spans) {
    if (at == lasti) return span;
  }
  const scanner::SourceSpan span = instruction_span(frame);
  info.spans[info.spans_next++ % info.spans.size()] = {lasti, span};
  return span;
}

// The kernel's tests of library frames run on most events of a scan: here, the frames'
// codes are read without a call.
bool ScannerKernel::plain_library(PyFrameObject* frame) const { return plain_library_code(frame_code(frame)); }

namespace {

using Answer = CodeFront<CodeInfo>::Answer;

// Whether the code is plain library code: from the front's first slot alone with `kNear`
// (`kFurther` when that slot holds another code), else from the whole front.
template <bool kNear>
[[gnu::always_inline]] inline Answer plain_code(const ScannerKernel& kernel, const PyObject* code) {
  if constexpr (kNear) {
    return kernel.plain_library_near(code);
  } else {
    return kernel.plain_library_code(code) ? Answer::kYes : Answer::kNo;
  }
}

// Whether a library frame's return goes into library code (or nowhere): only a value returned
// into user code is captured.
template <bool kNear>
[[gnu::always_inline]] inline Answer returns_into_library(const ScannerKernel& kernel, PyFrameObject* frame) {
  const PyObject* back = caller_code_in_place(frame);
  return back == nullptr ? Answer::kYes : plain_code<kNear>(kernel, back);
}

// The trace hook's library path: one read of the frame's code.
template <bool kNear>
[[gnu::always_inline]] inline Answer settle_traced(const ScannerKernel& kernel, PyFrameObject* frame, int what) {
  const Answer own = plain_code<kNear>(kernel, frame_code(frame));
  if (own != Answer::kYes) return own;
  switch (what) {
    case PyTrace_CALL:
      stop_line_events(frame);
      return Answer::kYes;
    case PyTrace_RETURN:
      // A library frame is never among the frames the return handler lets go.
      return returns_into_library<kNear>(kernel, frame);
    default:
      return Answer::kYes;  // lines and exceptions of library code record nothing
  }
}

// The profile hook's: calls into C and calls of plain library code record nothing, nor does
// a return of plain library code into library code or into no frame.
template <bool kNear>
[[gnu::always_inline]] inline Answer settle_profiled(const ScannerKernel& kernel, PyFrameObject* frame, int what) {
  switch (what) {
    case PyTrace_CALL:
      return plain_code<kNear>(kernel, frame_code(frame));
    case PyTrace_RETURN: {
      const Answer own = plain_code<kNear>(kernel, frame_code(frame));
      return own != Answer::kYes ? own : returns_into_library<kNear>(kernel, frame);
    }
    default:
      return what == PyTrace_C_CALL || what == PyTrace_C_RETURN || what == PyTrace_C_EXCEPTION ? Answer::kYes
                                                                                               : Answer::kNo;
  }
}

// An event whose code (or caller's code) sits past its first slot of the front: settled
// from the whole front, out of the hooks' own code, so that they need no call to settle
// the others.
[[gnu::noinline]] int trace_hook_further(PyObject* object, PyFrameObject* frame, int what, PyObject* arg) {
  if (settle_traced<false>(*latest_trace_hook.kernel, frame, what) == Answer::kYes) return 0;
  return trace_event(object, frame, what, arg, true);
}

[[gnu::noinline]] int profile_hook_further(PyObject* object, PyFrameObject* frame, int what, PyObject* arg) {
  if (settle_profiled<false>(*latest_profile_hook.kernel, frame, what) == Answer::kYes) return 0;
  return profile_event(object, frame, what, arg, true);
}

}  // namespace

LatestHook latest_trace_hook;
LatestHook latest_profile_hook;

int trace_hook(PyObject* object, PyFrameObject* frame, int what, PyObject* arg) {
  if (object == latest_trace_hook.object) {
    const Answer near = settle_traced<true>(*latest_trace_hook.kernel, frame, what);
    if (near == Answer::kYes) return 0;
    if (near == Answer::kFurther) return trace_hook_further(object, frame, what, arg);
    return trace_event(object, frame, what, arg, true);
  }
  return trace_event(object, frame, what, arg);
}

int profile_hook(PyObject* object, PyFrameObject* frame, int what, PyObject* arg) {
  // Calls into C record nothing, whichever scan the object belongs to, and are about half of
  // a scan's events: they leave before anything else is read.
  if (static_cast<unsigned>(what - PyTrace_C_CALL) <= PyTrace_C_RETURN - PyTrace_C_CALL) return 0;
  if (object == latest_profile_hook.object) {
    const Answer near = settle_profiled<true>(*latest_profile_hook.kernel, frame, what);
    if (near == Answer::kYes) return 0;
    if (near == Answer::kFurther) return profile_hook_further(object, frame, what, arg);
    return profile_event(object, frame, what, arg, true);
  }
  return profile_event(object, frame, what, arg);
}

ScannerKernel::~ScannerKernel() {
  latest_trace_hook.end(*this);
  latest_profile_hook.end(*this);
}

bool ScannerKernel::library_return(PyFrameObject* frame) const {
  return plain_library(frame) && returns_into_library<false>(*this, frame) == Answer::kYes;
}

bool ScannerKernel::settle_library_event(PyFrameObject* frame, int what) const {
  return settle_traced<false>(*this, frame, what) == Answer::kYes;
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
