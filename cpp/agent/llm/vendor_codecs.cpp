/*
 * Translates vendor-neutral requests into the JSON formats of OpenAI, Anthropic, Gemini and
 * Ollama, and their answers back. For the first three, encode_request chooses address, headers and
 * body by vendor, and decode_reply parses the answer and passes it to that vendor's reader, which
 * fills a ModelReply. The readers may throw JSON exceptions, which decode_reply turns into a
 * ProtocolError, so they are to be reached through it. Nothing is sent here and no state is kept
 * between calls.
 */
#include "agent/llm/vendor_codecs.hpp"

#include <algorithm>

#include "agent/llm/model_settings.hpp"
#include "common/errors.hpp"
#include "common/str_cat.hpp"

namespace pellar::agent::llm {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* kAnthropicVersion = "2023-06-01";
// Anthropic requires a bound on the answer; a fix for a few regions fits well inside it.
constexpr int kAnthropicMaxTokens = 8192;

// The paths appended later begin with a slash, so trailing ones are cut here: a base ending in
// "//" loses both, and the joined address has a single slash at the seam.
std::string trimmed_base(std::string_view base_url) {
  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The characters allowed in a model name that becomes part of a URL path. Slash, colon, question
// mark and percent sign are left out, since they could change which address the request reaches.
bool is_model_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// An answer outside the vendor's format most often comes from another server at the
// vendor's address (a proxy, a wrong base address): the sentence names the setting.
std::string check_the_address(Vendor vendor) {
  return common::str_cat(" Check that the setting ", base_url_setting(vendor), " names the ", vendor_name(vendor),
                         " service.");
}

// With exceptions off, a failed parse gives a discarded value instead of throwing. Lists and bare
// values are refused too, so the readers can rely on the top level being an object.
json parse_body(std::string_view body, Vendor vendor) {
  json value = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) {
    throw common::ProtocolError(common::str_cat("The ", vendor_name(vendor),
                                                " service answered with a body that is not a JSON object.",
                                                check_the_address(vendor)));
  }
  return value;
}

// Being noreturn, it lets the readers go on after the check as if the member were present, with no
// return of their own.
[[noreturn]] void malformed(Vendor vendor, std::string_view what) {
  throw common::ProtocolError(
      common::str_cat("The ", vendor_name(vendor), " service's answer has no ", what, ".", check_the_address(vendor)));
}

// A missing, null or fractional count gives 0, as does a usage that is not an object, because find
// then yields end(). Odd usage figures therefore do not spoil an otherwise readable answer.
std::int64_t count_of(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

json tool_arguments(const std::string& text, Vendor vendor) {
  // A call whose arguments are not a JSON object is kept as an empty call with the raw
  // text, so that the run can ask the model again.
  json value = json::parse(text, nullptr, false);
  // json(text) makes a JSON string holding the text; it does not parse it. The cut-off text {"a":1
  // comes back as that string, while {"a":1} comes back as an object. Other valid JSON, such as a
  // list, is returned as parsed.
  if (value.is_discarded()) return json(text);
  (void)vendor;
  return value;
}

// --- OpenAI ---------------------------------------------------------------------------

json openai_body(const ModelRequest& request) {
  json messages = json::array();
  std::string system = system_text(request);
  // OpenAI takes the system text as a message, and it goes in ahead of the conversation. An empty
  // one is left out.
  if (!system.empty()) messages.push_back({{"role", "system"}, {"content", system}});
  for (const Message& message : request.messages) {
    switch (message.kind) {
      case Message::Kind::kUserText:
        messages.push_back({{"role", "user"}, {"content", message.text}});
        break;
      case Message::Kind::kAssistantText:
        messages.push_back({{"role", "assistant"}, {"content", message.text}});
        break;
      case Message::Kind::kToolCall: {
        // The format wants arguments as a text containing JSON. Arguments held as a string are the
        // raw text that tool_arguments could not parse, and they go back unchanged; dump() would
        // wrap them in a second pair of quotes.
        std::string arguments = message.call.arguments.is_string() ? message.call.arguments.get<std::string>()
                                                                   : message.call.arguments.dump();
        json call = {{"id", message.call.id},
                     {"type", "function"},
                     {"function", {{"name", message.call.name}, {"arguments", arguments}}}};
        // Each tool call becomes an assistant message of its own, and the result that follows
        // refers to it by the same id.
        messages.push_back({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", json::array({call})}});
        break;
      }
      case Message::Kind::kToolResult:
        messages.push_back({{"role", "tool"}, {"tool_call_id", message.call.id}, {"content", message.text}});
        break;
    }
  }
  json tools = json::array();
  for (const FunctionTool& function : request.function_tools) {
    tools.push_back(
        {{"type", "function"},
         {"function",
          {{"name", function.name}, {"description", function.description}, {"parameters", function.parameters}}}});
  }
  // The output tool is declared beside the function tools, so the model delivers its final answer
  // as a call too.
  tools.push_back({{"type", "function"},
                   {"function",
                    {{"name", request.tool.name},
                     {"description", request.tool.description},
                     {"parameters", request.tool.parameters}}}});
  // In plain text neither tools nor tool_choice is sent, and the declarations built above are
  // dropped. Otherwise "required" obliges the model to call some tool.
  if (request.plain_text)
    return {{"model", request.model}, {"messages", messages}, {"temperature", request.temperature}};
  return {{"model", request.model},
          {"messages", messages},
          {"tools", tools},
          {"tool_choice", "required"},
          {"temperature", request.temperature}};
}

// Reads the first choice and, in it, the first tool call. Text is taken only when there is no
// call, so a reply from here does not carry both.
ModelReply openai_reply(const json& body) {
  ModelReply reply;
  auto choices = body.find("choices");
  if (choices == body.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object()) {
    malformed(Vendor::kOpenAI, "choices");
  }
  // value() returns a copy, which the const reference keeps alive. The iterators and references
  // below point into that copy, so it has to remain a named local. A missing message gives a reply
  // with neither call nor text.
  const json& message = (*choices)[0].value("message", json::object());
  auto calls = message.find("tool_calls");
  if (calls != message.end() && calls->is_array() && !calls->empty()) {
    const json& call = (*calls)[0];
    const json& function = call.value("function", json::object());
    reply.has_call = true;
    // An absent id or name becomes an empty string, but a null or a number makes value() throw,
    // and decode_reply refuses the answer.
    reply.call.id = call.value("id", "");
    reply.call.name = function.value("name", "");
    auto arguments = function.find("arguments");
    // Arguments normally arrive as a text and are parsed; a server that sends them as a JSON value
    // directly has them taken as they are.
    if (arguments != function.end() && arguments->is_string()) {
      reply.call.arguments = tool_arguments(arguments->get<std::string>(), Vendor::kOpenAI);
    } else if (arguments != function.end()) {
      reply.call.arguments = *arguments;
    }
  } else {
    auto content = message.find("content");
    if (content != message.end() && content->is_string()) reply.text = content->get<std::string>();
  }
  const json& usage = body.value("usage", json::object());
  reply.usage.input_tokens = count_of(usage, "prompt_tokens");
  reply.usage.output_tokens = count_of(usage, "completion_tokens");
  // One decoded answer stands for one request, so adding up usages also counts the requests.
  reply.usage.requests = 1;
  return reply;
}

// --- Anthropic ------------------------------------------------------------------------

json anthropic_body(const ModelRequest& request) {
  json messages = json::array();
  for (const Message& message : request.messages) {
    json block;
    const char* role = "user";
    switch (message.kind) {
      case Message::Kind::kUserText:
        block = {{"type", "text"}, {"text", message.text}};
        break;
      case Message::Kind::kAssistantText:
        role = "assistant";
        block = {{"type", "text"}, {"text", message.text}};
        break;
      case Message::Kind::kToolCall:
        role = "assistant";
        // The input must be an object here, so arguments kept as raw text are replaced by an empty
        // object; unlike in openai_body, the model does not see its faulty text again.
        block = {{"type", "tool_use"},
                 {"id", message.call.id},
                 {"name", message.call.name},
                 {"input", message.call.arguments.is_object() ? message.call.arguments : json::object()}};
        break;
      case Message::Kind::kToolResult:
        // Anthropic expects tool results inside a user turn, hence the role stays "user".
        block = {{"type", "tool_result"},
                 {"tool_use_id", message.call.id},
                 {"content", message.text},
                 {"is_error", message.is_error}};
        break;
    }
    // Turns alternate: a block of the same role joins the previous turn.
    if (!messages.empty() && messages.back()["role"] == role) {
      // For a prompt, two calls and their two results in that order, the outcome is three turns:
      // user with one block, assistant with two, user with two.
      messages.back()["content"].push_back(block);
    } else {
      messages.push_back({{"role", role}, {"content", json::array({block})}});
    }
  }
  json body = {{"model", request.model}, {"max_tokens", kAnthropicMaxTokens}};
  std::string system = system_text(request);
  // The system text is a top-level member here, not a message, and is omitted when empty.
  if (!system.empty()) body["system"] = system;
  body["messages"] = messages;
  json tools = json::array();
  for (const FunctionTool& function : request.function_tools) {
    tools.push_back(
        {{"name", function.name}, {"description", function.description}, {"input_schema", function.parameters}});
  }
  tools.push_back({{"name", request.tool.name},
                   {"description", request.tool.description},
                   {"input_schema", request.tool.parameters}});
  // "any" obliges the model to call one of the declared tools. A plain-text request sends neither
  // member, leaving the model free to answer in prose.
  if (!request.plain_text) {
    body["tools"] = tools;
    body["tool_choice"] = {{"type", "any"}};
  }
  body["temperature"] = request.temperature;
  return body;
}

// Joins all text blocks in order and keeps the first tool call; later calls are passed over. Text
// beside a call is kept, which differs from openai_reply.
ModelReply anthropic_reply(const json& body) {
  ModelReply reply;
  auto content = body.find("content");
  // An empty content list passes this check and gives an empty reply; only a missing list or
  // another kind of value is refused.
  if (content == body.end() || !content->is_array()) malformed(Vendor::kAnthropic, "content");
  for (const json& block : *content) {
    if (!block.is_object()) continue;
    std::string type = block.value("type", "");
    if (type == "tool_use" && !reply.has_call) {
      reply.has_call = true;
      reply.call.id = block.value("id", "");
      reply.call.name = block.value("name", "");
      reply.call.arguments = block.value("input", json::object());
    } else if (type == "text") {
      reply.text += block.value("text", "");
    }
  }
  const json& usage = body.value("usage", json::object());
  reply.usage.input_tokens = count_of(usage, "input_tokens");
  reply.usage.output_tokens = count_of(usage, "output_tokens");
  reply.usage.requests = 1;
  return reply;
}

// --- Gemini ---------------------------------------------------------------------------

json gemini_body(const ModelRequest& request) {
  json contents = json::array();
  for (const Message& message : request.messages) {
    json part;
    const char* role = "user";
    switch (message.kind) {
      case Message::Kind::kUserText:
        part = {{"text", message.text}};
        break;
      case Message::Kind::kAssistantText:
        role = "model";
        part = {{"text", message.text}};
        break;
      case Message::Kind::kToolCall:
        role = "model";
        // As for Anthropic, arguments that are not an object are sent as an empty one. No id is
        // sent either: the result below is tied to its call by the function's name.
        part = {{"functionCall",
                 {{"name", message.call.name},
                  {"args", message.call.arguments.is_object() ? message.call.arguments : json::object()}}}};
        break;
      case Message::Kind::kToolResult:
        // The response must be an object, so the text is put under "error" or "content", and that
        // key is what tells the model whether the tool failed.
        part = {
            {"functionResponse",
             {{"name", message.call.name}, {"response", {{message.is_error ? "error" : "content", message.text}}}}}};
        break;
    }
    // Neighbouring parts of one role are gathered into a single turn, by the same rule as in
    // anthropic_body.
    if (!contents.empty() && contents.back()["role"] == role) {
      contents.back()["parts"].push_back(part);
    } else {
      contents.push_back({{"role", role}, {"parts", json::array({part})}});
    }
  }
  json body = json::object();
  std::string system = system_text(request);
  if (!system.empty()) body["systemInstruction"] = {{"parts", json::array({{{"text", system}}})}};
  body["contents"] = contents;
  json declarations = json::array();
  // Filled in step with the declarations, because the allowed names sent below have to be names of
  // declared functions. A tool added to one list must be added to the other.
  json names = json::array();
  for (const FunctionTool& function : request.function_tools) {
    json declaration = {{"name", function.name}, {"description", function.description}};
    // Gemini refuses an object schema without properties: a tool without parameters
    // declares none.
    const json& properties = function.parameters.value("properties", json::object());
    // The parameters must be a JSON object, since value() above throws on anything else. A schema
    // with "properties": {} yields a declaration of name and description alone.
    if (!properties.empty()) declaration["parameters"] = gemini_schema(function.parameters);
    declarations.push_back(declaration);
    names.push_back(function.name);
  }
  declarations.push_back({{"name", request.tool.name},
                          {"description", request.tool.description},
                          {"parameters", gemini_schema(request.tool.parameters)}});
  names.push_back(request.tool.name);
  // Leaves before the tools and their calling mode are added, so a plain-text request holds just
  // the contents, the temperature and any system text.
  if (request.plain_text) {
    body["generationConfig"] = {{"temperature", request.temperature}};
    return body;
  }
  body["tools"] = json::array({{{"functionDeclarations", declarations}}});
  // Mode "ANY" obliges the model to call one of the listed functions.
  body["toolConfig"] = {{"functionCallingConfig", {{"mode", "ANY"}, {"allowedFunctionNames", names}}}};
  body["generationConfig"] = {{"temperature", request.temperature}};
  return body;
}

// Reads the first candidate, joining its text parts and keeping its first function call.
// call_number serves only to build that call's id.
ModelReply gemini_reply(const json& body, int call_number) {
  ModelReply reply;
  auto candidates = body.find("candidates");
  if (candidates == body.end() || !candidates->is_array() || candidates->empty() || !(*candidates)[0].is_object()) {
    malformed(Vendor::kGemini, "candidates");
  }
  // A missing content or parts gives an empty reply. A content that is present but null is
  // refused, because value() on the next line throws on it.
  const json& content = (*candidates)[0].value("content", json::object());
  const json& parts = content.value("parts", json::array());
  if (parts.is_array()) {
    for (const json& part : parts) {
      if (!part.is_object()) continue;
      auto call = part.find("functionCall");
      if (call != part.end() && call->is_object() && !reply.has_call) {
        reply.has_call = true;
        // The id is made here from the caller's number: 3 gives "call_3". Callers need a fresh
        // number for each call in a conversation, or two calls share an id and a vendor that
        // matches results by id cannot tell them apart.
        reply.call.id = common::str_cat("call_", call_number);
        reply.call.name = call->value("name", "");
        reply.call.arguments = call->value("args", json::object());
      } else if (part.contains("text") && part["text"].is_string()) {
        reply.text += part["text"].get<std::string>();
      }
    }
  }
  const json& usage = body.value("usageMetadata", json::object());
  reply.usage.input_tokens = count_of(usage, "promptTokenCount");
  reply.usage.output_tokens = count_of(usage, "candidatesTokenCount");
  reply.usage.requests = 1;
  return reply;
}

}  // namespace

std::string_view default_base_url(Vendor vendor) {
  switch (vendor) {
    case Vendor::kOpenAI:
      return "https://api.openai.com";
    case Vendor::kAnthropic:
      return "https://api.anthropic.com";
    case Vendor::kGemini:
      return "https://generativelanguage.googleapis.com";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new vendor is not handled in the switch.
  return "";
}

// Copies a schema without the keywords listed below, at every depth. For example
// {"type":"object","title":"T","properties":{"title":{"type":"string","title":"U"}}} becomes
// {"type":"object","properties":{"title":{"type":"string"}}}: the property called title survives,
// the keyword title does not.
nlohmann::ordered_json gemini_schema(const nlohmann::ordered_json& schema) {
  if (schema.is_array()) {
    json out = json::array();
    // Lists are walked because they may hold schemas, as under anyOf. Plain items, such as the
    // names under required, come back unchanged from the check below.
    for (const json& item : schema) out.push_back(gemini_schema(item));
    return out;
  }
  if (!schema.is_object()) return schema;
  json out = json::object();
  for (auto it = schema.begin(); it != schema.end(); ++it) {
    const std::string& key = it.key();
    if (key == "additionalProperties" || key == "title" || key == "$schema" || key == "default") continue;
    // Property names are data, not keywords: only their schemas are cut.
    if (key == "properties" && it->is_object()) {
      json properties = json::object();
      // The property name is copied without being compared to the dropped keywords; passing the
      // whole properties object to gemini_schema would lose a property called title or default.
      for (auto p = it->begin(); p != it->end(); ++p) properties[p.key()] = gemini_schema(*p);
      out[key] = properties;
    } else {
      out[key] = gemini_schema(*it);
    }
  }
  return out;
}

nlohmann::ordered_json encode_body(Vendor vendor, const ModelRequest& request) {
  switch (vendor) {
    case Vendor::kOpenAI:
      return openai_body(request);
    case Vendor::kAnthropic:
      return anthropic_body(request);
    case Vendor::kGemini:
      return gemini_body(request);
  }
  return json::object();
}

// Builds the complete request without sending it. The key travels in a header for each vendor, so
// it does not show up in the URL.
WireRequest encode_request(Vendor vendor, std::string_view base_url, std::string_view api_key,
                           const ModelRequest& request) {
  WireRequest wire;
  std::string base = trimmed_base(base_url);
  std::string key(api_key);
  switch (vendor) {
    case Vendor::kOpenAI:
      wire.url = base + "/v1/chat/completions";
      wire.headers.push_back("Authorization: Bearer " + key);
      break;
    case Vendor::kAnthropic:
      wire.url = base + "/v1/messages";
      wire.headers.push_back("x-api-key: " + key);
      wire.headers.push_back(std::string("anthropic-version: ") + kAnthropicVersion);
      break;
    case Vendor::kGemini:
      // Of the three vendors only Gemini has the model name in the path; the others carry it in
      // the body, where JSON quoting takes care of it. The empty name needs its own test because
      // all_of is true for an empty range.
      if (request.model.empty() || !std::all_of(request.model.begin(), request.model.end(), is_model_name_char)) {
        throw common::InvalidArgument(common::str_cat("Not a model name: '", request.model, "'"));
      }
      wire.url = base + "/v1beta/models/" + request.model + ":generateContent";
      wire.headers.push_back("x-goog-api-key: " + key);
      break;
  }
  // dump() throws on text that is not valid UTF-8, so prompts, tool texts and descriptions have to
  // be valid before they get here.
  wire.body = encode_body(vendor, request).dump();
  return wire;
}

// The top level is checked first, then the vendor's reader runs inside the try. Only JSON
// exceptions are caught, so the more exact sentences from malformed reach the caller as they are.
ModelReply decode_reply(Vendor vendor, std::string_view body, int call_number) {
  json value = parse_body(body, vendor);
  try {
    switch (vendor) {
      case Vendor::kOpenAI:
        return openai_reply(value);
      case Vendor::kAnthropic:
        return anthropic_reply(value);
      case Vendor::kGemini:
        return gemini_reply(value, call_number);
    }
  } catch (const json::exception&) {
    // A member of another kind than the format gives it (a call that is a text, a
    // numeric name) is read by nlohmann's accessors, which throw: the answer is refused.
    throw common::ProtocolError(common::str_cat("The ", vendor_name(vendor),
                                                " service's answer has a member of another kind than its format "
                                                "gives it.",
                                                check_the_address(vendor)));
  }
  return {};
}

std::string_view ollama_default_base_url() { return "http://127.0.0.1:11434"; }

WireRequest encode_ollama_request(std::string_view base_url, std::string_view model, std::string_view prompt) {
  WireRequest wire;
  wire.url = trimmed_base(base_url) + "/api/generate";
  // Without streaming the server answers with one JSON object. decode_ollama_reply depends on
  // that: a series of objects, one per line, would not parse as a single value.
  wire.body = json{{"model", model}, {"prompt", prompt}, {"stream", false}}.dump();
  return wire;
}

std::string decode_ollama_reply(std::string_view body) {
  json value = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) {
    throw common::ProtocolError("The Ollama server answered with a body that is not a JSON object.");
  }
  auto response = value.find("response");
  // The text must be present and a string, but it may be empty; an empty generation is returned as
  // such and is not an error.
  if (response == value.end() || !response->is_string()) {
    throw common::ProtocolError("The Ollama server's answer has no response.");
  }
  return response->get<std::string>();
}

}  // namespace pellar::agent::llm
