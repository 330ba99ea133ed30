#pragma once

#include "common/py/coroutine.hpp"
#include "common/py/nb.hpp"

namespace pellar::engine::daemons::request_handlers::py {

// The chat's menu operations (chat_operations.cpp), shared with the handler and the module
// definition in chat_handler.cpp.

/// The chat module, where the process-wide state and the replaceable functions live.
nb::module_ chat_module();

/// The markdown code-quality report of the file, or why there is none.
common::py::CoroutineTask assess_quality_task(nb::object deps);
/// The markdown documentation of the kind asked for, or why there is none.
common::py::CoroutineTask generate_documentation_task(nb::object deps);
/// The test-and-fix chain, inside the script's folder: scan, tests, RCA, fixes,
/// reconciliation and the fixed source, reported through `log`.
common::py::CoroutineTask run_dsa_plus_task(nb::object deps, nb::object log);
/// The tool form of `run_dsa_plus`: the report as one text.
common::py::CoroutineTask dsa_plus_tool_task(nb::object ctx);

}  // namespace pellar::engine::daemons::request_handlers::py
