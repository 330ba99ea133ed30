/*
 * Carries a conversation with a model until it calls the output tool with arguments that fit the
 * schema. The run object holds the growing message list: next_request encodes it, and take_answer
 * reads the reply and either returns the output, leaves a function call to be fetched with
 * take_tool_call, or adds a correction for the next request. A tool call needs its result before
 * the next request, so a returned output must be followed by finish or retry. run_to_output is the
 * ready-made loop over these steps.
 */
#include "agent/llm/agent_run.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "agent/llm/model_settings.hpp"
#include "agent/llm/output_schema.hpp"
#include "common/str_cat.hpp"

namespace pellar::agent::llm {
namespace {

constexpr std::size_t kShownBodySize = 500;
constexpr long kHttpOk = 200;
constexpr long kHttpUnauthorised = 401;
constexpr long kHttpForbidden = 403;
constexpr long kHttpTooManyRequests = 429;

constexpr const char* kCallTheTool = "Please include your response in a tool call.";

// What the user can do about a refusal, for the statuses that have a remedy of their own.
std::string remedy(Vendor vendor, long status) {
  if (status == kHttpUnauthorised || status == kHttpForbidden) {
    return common::str_cat(" The service refused the key: save a valid ", vendor_name(vendor),
                           " key in the LLM settings (", api_key_setting(vendor), " in the daemon's .env file).");
  }
  if (status == kHttpTooManyRequests) {
    return " The service limits the requests of this key: try again later or raise the key's quota.";
  }
  return "";
}

}  // namespace

ModelReply read_answer(const ModelConfig& model, long status, std::string_view body, int call_number) {
  if (status != kHttpOk) {
    // The key is scrubbed before the text is cut, since a cut through the middle of it would leave
    // a part that no longer matches. A scrubbed body of 730 bytes is then shown as its first 500
    // and three dots.
    std::string shown = scrub_secret(std::string(body), model.api_key);
    if (shown.size() > kShownBodySize) shown = shown.substr(0, kShownBodySize) + "...";
    std::string message = common::str_cat("The ", vendor_name(model.vendor), " service answered status ", status,
                                          " for model '", model.model_name, "': ", shown, remedy(model.vendor, status));
    throw ModelHttpError(status, shown, message);
  }
  return decode_reply(model.vendor, body, call_number);
}

AgentRun::AgentRun(ModelConfig model, ModelRequest request, std::string prompt, int max_output_retries,
                   std::vector<Message> history)
    : model_(std::move(model)), request_(std::move(request)), max_output_retries_(max_output_retries) {
  request_.model = model_.model_name;
  request_.temperature = model_.temperature;
  request_.messages = std::move(history);
  // Taken after the history and before the prompt, so it is the index of this run's first message:
  // with four earlier messages it is 4.
  first_new_ = request_.messages.size();
  Message first;
  first.kind = Message::Kind::kUserText;
  first.text = std::move(prompt);
  request_.messages.push_back(std::move(first));
}

WireRequest AgentRun::next_request() const {
  return encode_request(model_.vendor, model_.base_url, model_.api_key, request_);
}

// One count covers prose replies, bad tool calls and rejected outputs. With a limit of 1 the first
// rejection makes it 1 and passes, the second makes it 2 and throws.
void AgentRun::count_rejection() {
  ++retries_;
  if (retries_ > max_output_retries_) {
    throw UnexpectedModelBehavior(
        common::str_cat("Exceeded maximum retries (", max_output_retries_, ") for output validation"));
  }
}

std::optional<nlohmann::ordered_json> AgentRun::take_answer(long status, std::string_view body) {
  ModelReply reply = read_answer(model_, status, body, ++calls_);
  usage_ += reply.usage;
  if (!reply.has_call) {
    Message prose;
    prose.kind = Message::Kind::kAssistantText;
    prose.text = reply.text;
    request_.messages.push_back(std::move(prose));
    // May throw; the prose is stored by then, while the request for a tool call is added only if
    // another attempt remains.
    count_rejection();
    Message ask;
    ask.kind = Message::Kind::kUserText;
    ask.text = kCallTheTool;
    request_.messages.push_back(std::move(ask));
    return std::nullopt;
  }
  // A result is tied to its call by id, so a call that comes without one gets an id from the call
  // count, such as "call_3" on the third answer.
  if (reply.call.id.empty()) reply.call.id = common::str_cat("call_", calls_);
  Message call;
  call.kind = Message::Kind::kToolCall;
  call.call = reply.call;
  request_.messages.push_back(call);
  for (const FunctionTool& function : request_.function_tools) {
    if (function.name == reply.call.name) {
      // Not counted as a rejection; the caller must fetch this call and answer it before the next
      // request.
      pending_call_ = reply.call;
      return std::nullopt;
    }
  }
  if (reply.call.name != request_.tool.name) {
    std::string names;
    for (const FunctionTool& function : request_.function_tools) names += "'" + function.name + "', ";
    retry(common::str_cat("Unknown tool name: '", reply.call.name, "'. Available tools: ", names, "'",
                          request_.tool.name, "'"));
    return std::nullopt;
  }
  if (!reply.call.arguments.is_object()) {
    retry("The tool arguments are not a JSON object. Call the tool again with valid JSON arguments.");
    return std::nullopt;
  }
  std::vector<std::string> errors = schema_errors(reply.call.arguments, request_.tool.parameters);
  if (!errors.empty()) {
    retry(schema_retry_message(errors));
    return std::nullopt;
  }
  return reply.call.arguments;
}

std::optional<ToolCall> AgentRun::take_tool_call() {
  std::optional<ToolCall> call = std::move(pending_call_);
  // Moving from an optional leaves it engaged, so without the reset the next call would still find
  // a pending tool call.
  pending_call_.reset();
  return call;
}

void AgentRun::answer_tool_call(const ToolCall& call, std::string text) {
  Message result;
  result.kind = Message::Kind::kToolResult;
  // Copied before the push_back below, because `call` may refer to an entry of that same list, as
  // it does from finish, and growing the list can move its entries.
  result.call.id = call.id;
  result.call.name = call.name;
  result.text = std::move(text);
  request_.messages.push_back(std::move(result));
}

void AgentRun::finish() {
  if (request_.messages.empty() || request_.messages.back().kind != Message::Kind::kToolCall) return;
  answer_tool_call(request_.messages.back().call, "Final result processed.");
}

void AgentRun::retry(const std::string& message) {
  // The error result answers the last call, so the conversation stays well formed even
  // when the retries are spent.
  ToolCall answered;
  for (auto it = request_.messages.rbegin(); it != request_.messages.rend(); ++it) {
    if (it->kind == Message::Kind::kToolCall) {
      answered = it->call;
      break;
    }
  }
  Message result;
  result.kind = Message::Kind::kToolResult;
  result.call.id = answered.id;
  result.call.name = answered.name;
  result.text = message;
  result.is_error = true;
  request_.messages.push_back(std::move(result));
  count_rejection();
}

nlohmann::ordered_json run_to_output(AgentRun& run, const Transport& transport, const OutputCheck& check) {
  while (true) {
    auto [status, body] = transport(run.next_request());
    std::optional<nlohmann::ordered_json> output = run.take_answer(status, body);
    if (!output) {
      if (auto call = run.take_tool_call()) run.answer_tool_call(*call, "Unknown tool");
      continue;
    }
    // Reached only with arguments that already passed the schema; a rejection goes back to the
    // model as an error result and uses up a retry.
    std::optional<std::string> rejection = check(*output);
    if (!rejection) {
      run.finish();
      return *output;
    }
    run.retry(*rejection);
  }
}

}  // namespace pellar::agent::llm
