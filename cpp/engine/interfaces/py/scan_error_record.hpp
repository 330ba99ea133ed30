#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::interfaces::py {

/// The scan error record of an exception: "type", "message", "filename", "line_number"
/// and "traceback". The walk steps inward from the outermost traceback entry while the
/// next frame is user code (`is_user_code_frame`; None counts every frame as user code).
nb::dict exception_to_json(nb::handle exc, nb::handle is_user_code_frame);

/// `str(exc)`, or the interpreter formatter's own text when `__str__` itself fails.
nb::str exception_message(nb::handle exc);

}  // namespace pellar::engine::interfaces::py
