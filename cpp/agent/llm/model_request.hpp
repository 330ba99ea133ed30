#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pellar::agent::llm {

// The vendor-neutral form of one conversation with a chat model: what the agent layer
// asks, before a codec writes it in a vendor's wire format, and what comes back.

enum class Vendor { kOpenAI, kAnthropic, kGemini };

/// "openai", "anthropic" or "google".
std::string_view vendor_name(Vendor vendor);

/// A tool call the model made: its id (made up where the vendor gives none), the tool's
/// name and its arguments as a JSON object.
struct ToolCall {
  std::string id;
  std::string name;
  nlohmann::ordered_json arguments = nlohmann::ordered_json::object();
};

/// One turn of the conversation after the system text.
struct Message {
  enum class Kind {
    kUserText,       // the user prompt, or a request to answer with the tool
    kAssistantText,  // the model answered in prose
    kToolCall,       // the model called the output tool
    kToolResult,     // our answer to that call (an error that asks for a new call)
  };
  Kind kind = Kind::kUserText;
  std::string text;
  ToolCall call;  // the call for kToolCall; id and name of the call answered for kToolResult
  bool is_error = false;
};

/// The one tool that carries the typed output: its parameters are the output record's
/// JSON Schema.
struct OutputTool {
  std::string name = "final_result";
  std::string description;
  nlohmann::ordered_json parameters = nlohmann::ordered_json::object();
};

/// A tool the model may call on its way to the output: the agent runs it and sends its
/// text back. The parameters default to an object without properties.
struct FunctionTool {
  std::string name;
  std::string description;
  nlohmann::ordered_json parameters = {{"type", "object"}, {"properties", nlohmann::ordered_json::object()}};
};

/// Everything a codec needs to write one request.
struct ModelRequest {
  std::string model;
  std::string system_prompt;
  std::vector<std::string> instructions;  // follow the system prompt, in this order
  std::vector<Message> messages;
  OutputTool tool;
  std::vector<FunctionTool> function_tools;  // offered before the output tool
  double temperature = 0.0;
  /// A plain exchange: no tool is offered and the model answers in prose.
  bool plain_text = false;
};

/// Token counts of one answer or of a whole run.
struct Usage {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t requests = 0;

  Usage& operator+=(const Usage& other) {
    input_tokens += other.input_tokens;
    output_tokens += other.output_tokens;
    requests += other.requests;
    return *this;
  }
};

/// One answer of the model: a tool call, or prose when it called none.
struct ModelReply {
  bool has_call = false;
  ToolCall call;
  std::string text;
  Usage usage;
};

/// The system text that the model reads first: the system prompt, then each
/// instruction, separated by blank lines (empty parts are left out).
std::string system_text(const ModelRequest& request);

}  // namespace pellar::agent::llm
