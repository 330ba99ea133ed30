#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::interfaces::py {

/// How many traceback entries of an uncaught error the interpreter prints: the innermost
/// 1000. A traceback formatted for the user keeps the same ones, as `python script.py`
/// shows them; a script that raised the recursion limit may leave a million.
inline constexpr int kPrintedTracebackEntries = 1000;

/// The entry of the traceback chain from `entry` at which the innermost
/// `kPrintedTracebackEntries` begin (`entry` itself when the chain is no longer; None
/// stays None).
nb::object printed_traceback(nb::handle entry);

/// The scan error record of an exception: "type", "message", "filename", "line_number"
/// and "traceback". The walk steps inward from the outermost traceback entry while the
/// next frame is user code (`is_user_code_frame`; None counts every frame as user code).
/// The traceback holds the entries the interpreter prints (`kPrintedTracebackEntries`).
nb::dict exception_to_json(nb::handle exc, nb::handle is_user_code_frame);

/// `str(exc)`, or the interpreter formatter's own text when `__str__` itself fails.
nb::str exception_message(nb::handle exc);

}  // namespace pellar::engine::interfaces::py
