#pragma once

#include <optional>
#include <string>

#include "common/py/coroutine.hpp"
#include "common/py/nb.hpp"

namespace pellar::engine::daemons::request_handlers::py {

// The LLM settings in the daemon's .env file and the code-fix request. A vendor key
// never leaves the daemon: replies show a masked hint of it, and no error text, log or
// console line holds it.

/// "update_LLM_config": checks the request's three members first ("enableLLMIntegration"
/// any JSON value; "apiKey" and "provider" texts without control characters), then writes
/// the switch and at most one vendor key into the .env file in one replacement, removes
/// the other key variables from the file and the environment, loads the file and
/// forgets every agent built so far.
void handle_update_llm_config(nb::handle action_json);

/// "****" and the last four characters of a key of 12 characters or more, else "****".
std::string mask_key(const std::string& key);

/// The "code fix" request: the RCA of the failed test ("rca_result"), then one query of
/// the code-fix agent with the regions behind the blamed datasets ("dsa_result"), or a
/// "dsa_failure" reply. An awaitable.
common::py::Coroutine handle_run_dsa(nb::object action_json, nb::object scan_results_dict, nb::object publisher_socket);

/// "run_assessment_agent": the code-assessment agent's review of a scanned script,
/// published as titled sections ("assessment_result"), or "assessment_error". An
/// awaitable: the vendor's answers are awaited on the daemon's loop.
common::py::Coroutine handle_code_assessment(nb::object action_json, nb::object scan_results_dict,
                                             nb::object publisher_socket);

}  // namespace pellar::engine::daemons::request_handlers::py
