#pragma once

#include <cstddef>
#include <cstdint>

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

class CodeScannerResult;
/// Whether any value that the frame's locals may hold has a state in the store: false means
/// that no local has one. A frame with more locals than are read at once answers true.
bool locals_may_have_state(PyFrameObject* frame, const CodeScannerResult& store);

}  // namespace pellar::engine::implementations::scanner::py
