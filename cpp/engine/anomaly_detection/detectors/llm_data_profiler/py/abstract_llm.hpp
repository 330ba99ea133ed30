#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::engine::anomaly_detection::detectors::llm_data_profiler::py {

// The language-model back ends of the data profiler and the provider that picks one.
// The back ends take their client classes, and the provider its availability flags and
// back-end classes, from the module's namespace at every call, so that a replaced entry
// serves at once; the environment is read through `os.environ`.

inline constexpr const char* kAbstractLlmModule =
    "pellar_navlet.engine.anomaly_detection.detectors.llm_data_profiler.abstract_llm";
/// The key under which the binder holds the module's namespace.
inline constexpr const char* kAbstractLlmHeld = "anomaly_detection.abstract_llm";

/// The abstract interface: `send_prompt(prompt) -> text` and the property `name`.
struct LLM {};

/// A model served by a local Ollama server.
struct LocalOllama : LLM {
  explicit LocalOllama(std::string model_name = "llama3.1");
  nb::object logger;
  std::string model_name;
  nb::object model;
  std::string send_prompt(nb::handle prompt) const;
  std::string name() const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// What the two chat back ends share: the logger, the model name and the chat client.
struct ChatBackend : LLM {
  nb::object logger;
  std::string model;
  nb::object chat_model;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The OpenAI chat service.
struct ChatGPT4oLLM : ChatBackend {
  ChatGPT4oLLM(const std::string& openai_api_key, std::string model = "gpt-4o", double temperature = 0.0);
  std::string send_prompt(nb::handle prompt) const;
  std::string name() const;

 private:
  std::string secret_;  // only to keep it out of error texts
};

/// The Google Gemini chat service.
struct GoogleLLM : ChatBackend {
  GoogleLLM(const std::string& google_api_key, std::string model = "gemini-2.0-flash-001", double temperature = 0.0);
  std::string send_prompt(nb::handle prompt) const;
  std::string name() const;
};

/// The process-wide back end: none while PELLAR_LLM_ENABLED is exactly "0" (its
/// default); else the cached one, or a new one from OPENAI_API_KEY, GOOGLE_API_KEY or a
/// local Ollama model, in that order, each only when its client is available.
/// `provider` is the `LLMProvider` class, whose `_instance` holds the cache.
nb::object get_llm_instance(nb::handle provider);

/// Raises the module's `LLMLoadingError` with `message`, caused by the error in flight.
[[noreturn]] void raise_with_cause(nb::handle type, const std::string& message, nb::handle cause);

}  // namespace pellar::engine::anomaly_detection::detectors::llm_data_profiler::py
