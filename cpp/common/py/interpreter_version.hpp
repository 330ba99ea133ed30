#pragma once

namespace pellar::common::py {

/// Refuses, with one ImportError sentence, to run in an interpreter other than the
/// CPython 3.11 that the tracer's frame reading was written against.
void require_supported_interpreter();

}  // namespace pellar::common::py
