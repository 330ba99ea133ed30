#pragma once

#include <string>

#include "agent/llm/agent_run.hpp"
#include "common/py/coroutine.hpp"
#include "common/py/nb.hpp"

namespace pellar::agent::llm::py {

// The agent layer as Python sees it (module agent.llm): a model bound to one vendor, an
// agent with a system prompt, an output record, a dependency type, instruction functions
// and one output validator, and its runs, blocking and awaitable. A run sends each
// request with the GIL released; the awaitable run sends on an executor thread of the
// running loop, and cancelling it aborts the transfer.

/// Time-outs of one request to a chat service: the connection, and the whole answer.
constexpr int kConnectTimeoutSeconds = 10;
constexpr int kAnswerTimeoutSeconds = 600;

/// One vendor's chat model: the vendor, the model name, the key and the temperature. The
/// base address is the vendor's setting (PELLAR_OPENAI_BASE_URL, PELLAR_ANTHROPIC_BASE_URL,
/// PELLAR_GEMINI_BASE_URL), read when the model is made, else the public endpoint. The
/// key is never shown.
class Model {
 public:
  Model(std::string vendor, std::string model_name, std::string api_key, nb::handle settings);

  ModelConfig config;

  std::string vendor() const { return std::string(vendor_name(config.vendor)); }
  const std::string& model_name() const { return config.model_name; }
  const std::string& base_url() const { return config.base_url; }
  double temperature() const { return config.temperature; }
  std::string repr() const;
};

/// What an instruction function and the output validator see of their run.
class RunContext {
 public:
  RunContext(nb::object deps, nb::object prompt) : deps(std::move(deps)), prompt(std::move(prompt)) {}

  nb::object deps;
  nb::object prompt;
  int retry = 0;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The token counts of a run, summed over its requests.
struct RunUsage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t requests = 0;
  std::string repr() const;
};

/// The accepted output of a run and its usage.
class RunResult {
 public:
  RunResult(nb::object output, RunUsage usage) : output(std::move(output)), usage_(usage) {}

  nb::object output;
  RunUsage usage() const { return usage_; }

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  RunUsage usage_;
};

class Agent {
 public:
  /// `output_type` offers `model_json_schema()` and `model_validate(obj)`; its `__doc__`
  /// describes the output tool.
  Agent(nb::object model, nb::object system_prompt, nb::object output_type, nb::object deps_type, int output_retries);

  nb::object model;
  std::string system_prompt;
  nb::object output_type;
  nb::object deps_type;
  int output_retries;
  nb::list instruction_functions;
  nb::object validator;

  /// Registers an instruction function (ctx) -> text; returns it (usable as a decorator).
  nb::object instructions(nb::object function);
  /// Registers the output validator (ctx, output) -> output; returns it.
  nb::object output_validator(nb::object function);

  /// Runs to an accepted output, blocking; drives no event loop.
  RunResult run_sync(nb::object prompt, nb::object deps);
  /// The same run as an awaitable.
  common::py::Coroutine run(nb::object prompt, nb::object deps);

  std::string repr() const;
  int traverse(visitproc visit, void* arg) const;
  void clear();

  // The pieces a run is made of, shared by both forms.
  const Model& bound_model() const;
  ModelRequest new_request(nb::handle context) const;
  nb::object parse_output(const nlohmann::ordered_json& arguments) const;
};

/// Records the Python type of the retry request that validators raise.
void set_model_retry_type(nb::handle type);
nb::handle model_retry_type();

}  // namespace pellar::agent::llm::py
