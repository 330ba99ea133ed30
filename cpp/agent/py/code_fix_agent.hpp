#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "common/py/coroutine.hpp"
#include "common/py/nb.hpp"

namespace pellar::agent::py {

// "Abstract Base class for code fix agents." The constructor builds the one agent of the
// instance from the subclass's model and default model name, the system prompt, the
// output record `CodeFixOutput`, the dependency record `FullCodeContext`, the output
// retries, three instruction functions and the output validator. Subclasses (the vendor
// agents, or Python classes) supply `get_model` and `get_default_model_name`.

/// The default number of output retries.
constexpr int kMaxAgentRetries = 2;

/// The one agent an agent instance builds and runs; the collector follows it.
class AgentHolder {
 public:
  nb::object agent;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

class AbstractCodeFixAgent : public AgentHolder {};

/// Builds `self`'s agent; overridable members are looked up on `self`.
/// Runs `agent` on `prompt`; a model that keeps failing its output checks raises
/// InvalidPythonCodeError, caused by the framework's error.
common::py::Coroutine run_or_give_up(nb::object agent, nb::object prompt, nb::object deps);

/// A code-fix agent of `self` over the code context `context_type`: its model, the system prompt (the
/// packaged one unless given), the output record, the instructions read from the named
/// operations of `self` (so that a replaced one is read) and `self`'s output check.
nb::object fix_agent(nb::handle self, nb::handle api_key, nb::handle model_name, nb::handle system_prompt,
                     int max_query_retries, double temperature, nb::handle output_type, nb::handle context_type,
                     std::initializer_list<const char*> instructions);

void init_code_fix_agent(nb::handle self, nb::handle api_key, nb::handle model_name, nb::handle system_prompt,
                         int max_query_retries, double temperature);

/// The output validator: every fix must parse on its own, name a dataset of the code
/// snippets (at least one fix when there are snippets), and the fixes in place must leave
/// the script free of errors; otherwise a retry request says what is wrong.
common::py::Coroutine validate_output(nb::object ctx, nb::object output);

/// The validator's work, without the awaitable around it.
nb::object check_code_fix_output(nb::handle ctx, nb::handle output);

/// A blocking run; an agent that gives up raises `InvalidPythonCodeError`.
nb::object query(nb::handle self, nb::object prompt, nb::object code_context);
/// A blocking run of `agent`; a model that keeps failing its output checks raises
/// `gave_up_type` ("Agent failed to produce valid Python code after multiple attempts."),
/// caused by the framework's error.
nb::object run_sync_or_give_up(nb::handle agent, nb::object prompt, nb::object code_context, nb::handle gave_up_type);
/// The same run as an awaitable.
common::py::Coroutine query_async(nb::object self, nb::object prompt, nb::object code_context);

/// A dataset's object id as the decimal text the fix coverage compares.
std::string dataset_id(nb::handle object_id);
/// The object ids of a regions map, in its order.
std::vector<std::string> dataset_ids(nb::handle code_fix_regions);
/// The object ids the fixes of an answer name, in its order.
std::vector<std::string> fix_ids(nb::handle code_fixes);

/// The instance's method `name` as a method object the garbage collector follows (a
/// native bound method is not followed, and the agent holding it would keep its owner
/// alive for ever).
nb::object method_of(nb::handle self, const char* name);

/// Raises the retry request `message` for the model, with `cause` when valid.
[[noreturn]] void raise_model_retry(const std::string& message, nb::handle cause);
/// Raises `InvalidPythonCodeError` ("Agent failed to produce valid Python code after
/// multiple attempts.") caused by `cause`.
[[noreturn]] void raise_invalid_python_code(nb::handle cause);
/// The same error of the given type.
[[noreturn]] void raise_gave_up_as(nb::handle type, nb::handle cause);

void set_invalid_python_code_error_type(nb::handle type);
nb::handle invalid_python_code_error_type();

}  // namespace pellar::agent::py
