#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/llm/model_request.hpp"
#include "agent/llm/vendor_codecs.hpp"
#include "common/errors.hpp"
#include "common/secret_text.hpp"

namespace pellar::agent::llm {

// One run of an agent: the conversation of one prompt with the model, asking again while
// an answer is rejected and the output retries last. The run only keeps the books; its
// driver sends each request (blocking or awaited) and validates each output.

/// The model answered in a way the run could not accept within its retries.
class UnexpectedModelBehavior : public common::Error {
 public:
  explicit UnexpectedModelBehavior(const std::string& message)
      : common::Error(message, common::ErrorKind::kUnexpectedModelBehavior) {}
};

/// The chat service refused a request: its status and its (scrubbed) body.
class ModelHttpError : public common::Error {
 public:
  ModelHttpError(long status, std::string body, const std::string& message)
      : common::Error(message, common::ErrorKind::kModelHttpError), status_(status), body_(std::move(body)) {}
  long status() const noexcept { return status_; }
  const std::string& body() const noexcept { return body_; }

 private:
  long status_;
  std::string body_;
};

/// Where and as whom a model is reached.
struct ModelConfig {
  Vendor vendor = Vendor::kOpenAI;
  std::string model_name;
  std::string api_key;
  std::string base_url;
  double temperature = 0.0;
};

using common::scrub_secret;

/// The answer of a request: the reply of a 200, else `ModelHttpError` whose text names
/// the vendor and the status and holds the body cut to 500 characters, key scrubbed.
ModelReply read_answer(const ModelConfig& model, long status, std::string_view body, int call_number);

class AgentRun {
 public:
  /// `request` holds the model, system prompt, instructions, tools and temperature; the
  /// messages of `history` come first, then the prompt.
  AgentRun(ModelConfig model, ModelRequest request, std::string prompt, int max_output_retries,
           std::vector<Message> history = {});

  /// The next request in the vendor's wire format.
  WireRequest next_request() const;

  /// Takes the answer to the last request (status and body). Returns the arguments of a
  /// well-formed output call. Prose where a call was due, a call of another tool, or
  /// arguments that do not match the schema are rejected through `retry`, and the result
  /// is empty: send the next request.
  std::optional<nlohmann::ordered_json> take_answer(long status, std::string_view body);

  /// After an empty `take_answer`: the call of a function tool that the driver must run
  /// and answer with `answer_tool_call` (empty when the answer was rejected instead).
  std::optional<ToolCall> take_tool_call();

  /// Sends `text` back as the result of the function tool's call.
  void answer_tool_call(const ToolCall& call, std::string text);

  /// Closes the conversation after the accepted output, so that it can be sent again
  /// as history: the output call is answered.
  void finish();

  /// The messages of the conversation, history included, and where this run's begin.
  const std::vector<Message>& messages() const noexcept { return request_.messages; }
  std::size_t first_new_message() const noexcept { return first_new_; }

  /// Rejects the last output with `message`, which goes back as the tool's error result.
  /// Throws `UnexpectedModelBehavior` when the retries are spent.
  void retry(const std::string& message);

  const Usage& usage() const noexcept { return usage_; }
  int retries() const noexcept { return retries_; }
  const ModelRequest& request() const noexcept { return request_; }
  const ModelConfig& model() const noexcept { return model_; }

 private:
  void count_rejection();

  ModelConfig model_;
  ModelRequest request_;
  int max_output_retries_;
  int retries_ = 0;
  int calls_ = 0;
  std::size_t first_new_ = 0;
  std::optional<ToolCall> pending_call_;
  Usage usage_;
};

/// Sends one request and gives the status and body of the answer.
using Transport = std::function<std::pair<long, std::string>(const WireRequest&)>;
/// Judges an output: empty to accept it, else the retry text for the model.
using OutputCheck = std::function<std::optional<std::string>(const nlohmann::ordered_json&)>;

/// Runs to an accepted output over a blocking transport; returns its arguments.
nlohmann::ordered_json run_to_output(AgentRun& run, const Transport& transport, const OutputCheck& check);

}  // namespace pellar::agent::llm
