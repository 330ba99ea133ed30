#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/py/nb.hpp"

namespace pellar::agent::llm::py {

// Small chat clients for one prompt at a time, in plain text (no tool): OpenAI's and
// Gemini's chat services and a local Ollama server. Each call is one blocking exchange
// with the interpreter lock released. Base addresses come from PELLAR_OPENAI_BASE_URL,
// PELLAR_GEMINI_BASE_URL and PELLAR_OLLAMA_BASE_URL (read at every call), else the
// vendor's public endpoint and "http://127.0.0.1:11434"; keys travel only in headers.

/// A user turn.
struct HumanMessage {
  std::string content;
};

/// The model's answer.
struct AIMessage {
  std::string content;
};

/// Text generation of a local Ollama server.
struct OllamaLLM {
  std::string model;
  /// The generated text, unchanged.
  std::string invoke(const std::string& prompt) const;
};

/// OpenAI's chat completions.
struct ChatOpenAI {
  std::string model;
  double temperature = 0.0;
  std::string api_key;
  /// One exchange over `messages` (each with a `content` text).
  AIMessage invoke(nb::handle messages) const;
};

/// Gemini's content generation; a transfer that fails or a busy service (429, 5xx) is
/// tried again up to `max_retries` times.
struct ChatGoogleGenerativeAI {
  std::string model;
  double temperature = 0.0;
  std::optional<std::int64_t> max_tokens;
  std::int64_t max_retries = 2;
  std::string google_api_key;
  AIMessage invoke(nb::handle messages) const;
};

}  // namespace pellar::agent::llm::py
