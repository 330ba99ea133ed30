/*
 * Sends user turns or a single prompt to a chat service and returns the text of the answer. The
 * OpenAI and Gemini clients fill a ModelConfig and share chat_text, which encodes the request,
 * posts it and reads the reply; the Ollama client has its own encoder and decoder and posts once.
 * No state is kept between calls.
 */
#include "agent/llm/py/text_clients.hpp"

#include <vector>

#include "agent/llm/agent_run.hpp"
#include "agent/llm/model_settings.hpp"
#include "agent/llm/py/llm_agent.hpp"
#include "agent/llm/vendor_codecs.hpp"
#include "common/http/http_client.hpp"
#include "common/str_cat.hpp"

namespace pellar::agent::llm::py {
namespace {

namespace http = common::http;

constexpr long kHttpOk = 200;
constexpr long kTooManyRequests = 429;
constexpr long kFirstServerError = 500;

// Touches Python objects, so the GIL must be held. A message of whatever Python type becomes a
// user turn, and str() makes text of a content that is not a string.
std::vector<Message> user_turns(nb::handle messages) {
  std::vector<Message> turns;
  for (nb::handle message : messages) {
    turns.push_back(
        Message{Message::Kind::kUserText, nb::cast<std::string>(nb::str(message.attr("content"))), {}, false});
  }
  return turns;
}

// The limits are read before the GIL is released. The release ends with this scope, also when post
// throws, so callers handle the error with the GIL held again.
http::HttpResponse post_released(const http::HttpRequest& request) {
  const http::TransferLimits limits = vendor_limits(nullptr);
  nb::gil_scoped_release release;
  return http::post(request, limits);
}

// One plain exchange with a chat service, tried again `retries` times when the transfer
// fails or the service is busy.
std::string chat_text(const ModelConfig& config, nb::handle messages, std::int64_t retries) {
  ModelRequest request;
  request.model = config.model_name;
  request.temperature = config.temperature;
  request.plain_text = true;
  request.messages = user_turns(messages);
  // Encoded once, ahead of the loop: attempts send the same request, and a refused Gemini model
  // name throws before anything is sent.
  WireRequest wire = encode_request(config.vendor, config.base_url, config.api_key, request);
  http::HttpRequest http_request = vendor_request(config, wire);
  // With retries = 2, attempts 0 and 1 may be repeated and attempt 2 is final, so at most three
  // posts are made. The last failure is rethrown, and a last busy reply goes on to read_answer.
  for (std::int64_t attempt = 0;; ++attempt) {
    http::HttpResponse response;
    try {
      response = post_released(http_request);
    } catch (const common::IoError&) {
      if (attempt < retries) continue;
      throw;
    }
    const bool busy = response.status == kTooManyRequests || response.status >= kFirstServerError;
    if (busy && attempt < retries) continue;
    return read_answer(config, response.status, response.body, 1).text;
  }
}

}  // namespace

std::string OllamaLLM::invoke(const std::string& prompt) const {
  WireRequest wire =
      encode_ollama_request(configured_base_url("PELLAR_OLLAMA_BASE_URL", ollama_default_base_url()), model, prompt);
  http::HttpResponse response =
      post_released(http::HttpRequest{wire.url, {}, wire.body, "Ollama server", "PELLAR_OLLAMA_BASE_URL"});
  if (response.status != kHttpOk) {
    // At most the first 500 bytes of the body enter the error; a shorter body is taken whole.
    std::string shown = response.body.substr(0, 500);
    throw ModelHttpError(
        response.status, shown,
        common::str_cat("The Ollama server answered status ", response.status, " for model '", model, "': ", shown));
  }
  return decode_ollama_reply(response.body);
}

AIMessage ChatOpenAI::invoke(nb::handle messages) const {
  ModelConfig config{Vendor::kOpenAI, model, api_key, vendor_base_url(Vendor::kOpenAI), temperature};
  return AIMessage{chat_text(config, messages, 0)};
}

AIMessage ChatGoogleGenerativeAI::invoke(nb::handle messages) const {
  ModelConfig config{Vendor::kGemini, model, google_api_key, vendor_base_url(Vendor::kGemini), temperature};
  return AIMessage{chat_text(config, messages, max_retries)};
}

}  // namespace pellar::agent::llm::py
