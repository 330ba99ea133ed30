#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/implementations/scanner/syntax_tree.hpp"

namespace pellar::engine::implementations::scanner::py {

/// What `fast_local_ids` could read of a frame's local variables.
enum class FastLocals {
  kRead,     // every value a local may hold is among the addresses
  kTooMany,  // more values than the buffer holds
  kNotFast,  // the frame keeps its variables in a mapping (module level, class body)
};

/// The addresses of the values that a function frame's local variables hold, read where the
/// interpreter keeps them, without building the frame's `f_locals` mapping: that mapping is
/// made afresh on every read, and most events only ask whether any local is of interest.
/// A variable the interpreter holds in a cell gives both the cell's address and its
/// content's, and a mapping the frame already has gives its values too, so the addresses
/// hold every value that `f_locals` would show (and perhaps more). Reads no Python and
/// raises nothing.
FastLocals fast_local_ids(PyFrameObject* frame, std::uintptr_t* ids, std::size_t capacity, std::size_t& count);

/// The (name, value) pairs of the frame's bound local variables, each held, in the order that
/// its `f_locals` mapping would list them, read where the interpreter keeps them: the mapping
/// made at a read is a new dictionary filled in the code's order of its variables. False, and
/// nothing read, where only the mapping tells: a module or class body, a code with cells or
/// free variables (a cell shows its content once the frame has made it), a frame whose mapping
/// was made before (that mapping keeps the order of its first entries, and any names written
/// into it from outside), and a frame whose bound variables do not lead its code's list (a
/// mapping made at this read would fix an order that a later read keeps). Reads that answer
/// true make no mapping and leave any later one in the order it would have had. Runs no Python
/// and raises nothing.
bool plain_locals(PyFrameObject* frame, std::vector<std::pair<nb::object, nb::object>>& out);

/// Where a frame of a code keeps one named local, decided once per code: `kNoLocal` when the
/// code lists no such name (a function's locals are the names its code lists), `kMappingLocal`
/// when only the frame's `f_locals` mapping tells (a module or class body, whose names are any
/// names, or a variable held in a cell), else the variable's own slot.
int local_slot(PyCodeObject* code, const char* name);
/// The value of a plain variable at `slot` (of `local_slot`), as `f_locals` would show it:
/// borrowed, or null while the variable is unbound. Reads no Python and raises nothing.
PyObject* fast_local(PyFrameObject* frame, int slot);

/// The code a frame runs, read in place: no reference is taken, the frame holds it.
PyObject* frame_code(PyFrameObject* frame);
/// Turns off the line events of a frame, `frame.f_trace_lines = False` written in place, as
/// its own setter writes it: this runs on every call of library code.
void stop_line_events(PyFrameObject* frame);
/// The code of the frame that `PyFrame_GetBack` gives (frames still starting skipped), or
/// null at the top, read in place: no frame object is made and no reference taken.
PyObject* caller_code(PyFrameObject* frame);

/// Where in its source the frame's current instruction lies: the interpreter's position of
/// its last instruction. Columns are -1 when the code records none, and every field is -1
/// for a frame that has not started. Reads no Python and raises nothing.
scanner::SourceSpan instruction_span(PyFrameObject* frame);

struct CodeInfo;
/// `instruction_span` of a frame whose code's record is `info`, kept in the record for the
/// last few instructions asked.
scanner::SourceSpan instruction_span(PyFrameObject* frame, CodeInfo& info);

class ScannerKernel;
/// The hook object of the scan that started last, on any thread, and that scan's kernel. An
/// event passed that object belongs to a running scan, so its library events are settled
/// from the frame alone, before anything of the hook object is read. Read and written only
/// with the interpreter lock held; a scan that ends empties the record when it is still its
/// own, so it never names an ended scan (the scans it does not name take the long way).
struct LatestHook {
  PyObject* object = nullptr;
  const ScannerKernel* kernel = nullptr;
  void begin(PyObject* hook, const ScannerKernel& owner) {
    object = hook;
    kernel = &owner;
  }
  void end(const ScannerKernel& owner) {
    if (kernel == &owner) *this = LatestHook{};
  }
};
extern LatestHook latest_trace_hook;
extern LatestHook latest_profile_hook;
/// The C trace and profile functions the scanners install. Each settles the latest scan's
/// library events in place and hands every other event to its scanner's `trace_event` or
/// `profile_event`, which test the hook object themselves; `library_tested` says that the
/// event is already known not to be one of plain library code (the latest scan's that the
/// hook did not settle), so it is not tested again.
int trace_hook(PyObject* object, PyFrameObject* frame, int what, PyObject* arg);
int profile_hook(PyObject* object, PyFrameObject* frame, int what, PyObject* arg);
int trace_event(PyObject* object, PyFrameObject* frame, int what, PyObject* arg, bool library_tested = false);
int profile_event(PyObject* object, PyFrameObject* frame, int what, PyObject* arg, bool library_tested = false);

class CodeScannerResult;
/// Whether any value that the frame's locals may hold has a state in the store: false means
/// that no local has one. A frame with more locals than are read at once answers true.
bool locals_may_have_state(PyFrameObject* frame, const CodeScannerResult& store);

}  // namespace pellar::engine::implementations::scanner::py
