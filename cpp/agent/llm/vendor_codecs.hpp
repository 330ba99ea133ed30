#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/llm/model_request.hpp"

namespace pellar::agent::llm {

// The wire formats of the three chat services, non-streaming:
//   OpenAI     POST {base}/v1/chat/completions                 Authorization: Bearer <key>
//   Anthropic  POST {base}/v1/messages                         x-api-key, anthropic-version
//   Gemini     POST {base}/v1beta/models/{model}:generateContent   x-goog-api-key
// The typed output is one forced tool call; a rejected call is answered with the tool's
// error result. Keys travel only in headers, never in the address.

/// A request ready for the transport.
struct WireRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // JSON
};

/// The vendor's public endpoint, the default base address.
std::string_view default_base_url(Vendor vendor);

/// Writes `request` for `vendor` at `base_url` (its trailing slashes ignored). A model
/// name that cannot stand in an address raises `InvalidArgument`.
WireRequest encode_request(Vendor vendor, std::string_view base_url, std::string_view api_key,
                           const ModelRequest& request);

/// The request body alone, as a JSON value (for tests and the encoder).
nlohmann::ordered_json encode_body(Vendor vendor, const ModelRequest& request);

/// Reads a successful (200) answer body. A body that is not the vendor's answer form
/// raises `ProtocolError`. `call_number` numbers the ids made up for Gemini's calls.
ModelReply decode_reply(Vendor vendor, std::string_view body, int call_number);

/// `schema` cut to the subset Gemini's function declarations accept (no
/// "additionalProperties", "title", "$schema", "default").
nlohmann::ordered_json gemini_schema(const nlohmann::ordered_json& schema);

// A local Ollama server's text generation, non-streaming:
//   POST {base}/api/generate   {"model", "prompt", "stream": false}   answer {"response": text}

/// Where a local Ollama server listens by default.
std::string_view ollama_default_base_url();

/// One prompt for `model` at `base_url` (its trailing slashes ignored); no key is needed.
WireRequest encode_ollama_request(std::string_view base_url, std::string_view model, std::string_view prompt);

/// The generated text of a successful (200) answer; any other body raises `ProtocolError`.
std::string decode_ollama_reply(std::string_view body);

}  // namespace pellar::agent::llm
