#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::implementations::scanner::py {

/// Whether `frame` runs code compiled as "<string>" that is not the script's own: a text that
/// the script, or a library, handed to `exec` with other globals.
bool runs_other_text(nb::handle frame, nb::handle script_globals);

/// The traceback of an error that a scanned script raised, as the interpreter prints it when
/// it runs the script's file itself: the frames of the script's code (compiled as "<string>"
/// into `script_globals`) name the file `script_globals["__file__"]` and show their lines of
/// `source`, and the scan's own frame is left out. The pieces are joined as in the error
/// record. None when the globals name no file, or when the traceback cannot be read.
nb::object script_traceback(nb::handle exc, nb::handle script_globals, nb::handle source);

}  // namespace pellar::engine::implementations::scanner::py
