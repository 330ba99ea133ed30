/*
 * Wraps three LangChain clients behind the same send_prompt and name methods, and creates and
 * caches one of them for the process. Constructors look up their client class in the held module
 * namespace, build it and log the outcome. Errors from building or calling a client are caught as
 * Python objects and raised again under a fixed type, with the original as cause. get_llm_instance
 * makes its choice from the environment, the availability flags and the keys, then stores the
 * result on the provider class.
 */
#include "engine/anomaly_detection/detectors/llm_data_profiler/py/abstract_llm.hpp"

#include <exception>
#include <optional>

#include "common/py/environ.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/logging.hpp"
#include "common/py/python_errors.hpp"
#include "common/secret_text.hpp"

namespace pellar::engine::anomaly_detection::detectors::llm_data_profiler::py {
namespace {

using namespace nb::literals;

// Looked up afresh on each use; keeping the result in a static would hide later replacements of
// the entry.
nb::object namespace_entry(const char* name) { return common::py::held_object(kAbstractLlmHeld).attr(name); }

bool flag(const char* name) { return nb::cast<bool>(namespace_entry(name)); }

void log_info(nb::handle logger, const std::string& text) { logger.attr("info")(text); }

nb::object module_logger() { return common::py::Logger(kAbstractLlmModule).object(); }

// The exception in flight as a Python object.
nb::object caught() { return common::py::exception_to_python(std::current_exception()); }

// Closes the parenthesis that the prefix opens: "Local Ollama running (" and llama3.1 give Local
// Ollama running ("llama3.1").
std::string quoted_name(const char* prefix, const std::string& model) { return prefix + ("\"" + model + "\")"); }

// `chat_model.invoke([HumanMessage(content=prompt)]).content`, trimmed.
std::string chat_text(nb::handle chat_model, nb::handle prompt) {
  nb::object message = namespace_entry("HumanMessage")("content"_a = prompt);
  nb::list messages;
  messages.append(message);
  nb::object reply = chat_model.attr("invoke")(messages);
  return nb::cast<std::string>(reply.attr("content").attr("strip")());
}

// A setting that is absent reads as empty text, so callers have a single case to test for "no
// key".
std::string non_empty_key(const char* name) {
  std::optional<std::string> value = common::py::get_setting(name);
  return value.value_or("");
}

}  // namespace

void raise_with_cause(nb::handle type, const std::string& message, nb::handle cause) {
  nb::object error = nb::borrow(type)(message);
  // PyException_SetCause steals a reference, so the borrowed handle is given a reference of its
  // own and released into the call. An invalid or None cause leaves the error without one.
  if (cause.is_valid() && !cause.is_none()) PyException_SetCause(error.ptr(), nb::borrow(cause).release().ptr());
  PyErr_SetObject(type.ptr(), error.ptr());
  // nb::python_error takes over the error that is set at this moment, so PyErr_SetObject has to
  // come first.
  throw nb::python_error();
}

LocalOllama::LocalOllama(std::string model_name_) : logger(module_logger()) {
  try {
    log_info(logger, "Loading Ollama model '" + model_name_ + "'...");
    // The name is moved only after the log line above has used it; from here on the member holds
    // it.
    model_name = std::move(model_name_);
    model = namespace_entry("OllamaLLM")("model"_a = model_name);
    log_info(logger, "Ollama model loaded successfully.");
  } catch (...) {
    // caught() reads the exception in flight, so it has to run inside the handler.
    nb::object cause = caught();
    raise_with_cause(namespace_entry("LLMLoadingError"), "Error loading Ollama model.", cause);
  }
}

std::string LocalOllama::send_prompt(nb::handle prompt) const {
  try {
    return nb::cast<std::string>(model.attr("invoke")(prompt));
  } catch (...) {
    nb::object cause = caught();
    raise_with_cause(PyExc_ValueError, "Error during Ollama prompt generation.", cause);
  }
}

std::string LocalOllama::name() const { return quoted_name("Local Ollama running (", model_name); }

// traverse shows the garbage collector the Python objects held here, and clear drops them to break
// reference cycles. A new nb::object member must be added to both.
int LocalOllama::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, logger, model); }
void LocalOllama::clear() { logger = model = nb::object(); }

ChatGPT4oLLM::ChatGPT4oLLM(const std::string& openai_api_key, std::string model_, double temperature) {
  logger = module_logger();
  log_info(logger, "Loading ChatGPT4o model '" + model_ + "' using LangChain's ChatOpenAI...");
  // Checked ahead of the try block, so a missing integration surfaces as ImportError and is not
  // turned into the ValueError below.
  if (!flag("langchain_chat_openai_present")) {
    PyErr_SetString(PyExc_ImportError, "LangChain's ChatOpenAI integration is not installed.");
    throw nb::python_error();
  }
  model = std::move(model_);
  try {
    chat_model =
        namespace_entry("ChatOpenAI")("model"_a = model, "temperature"_a = temperature, "api_key"_a = openai_api_key);
    log_info(logger, "ChatGPT4o model (via ChatOpenAI) loaded successfully.");
  } catch (...) {
    nb::object cause = caught();
    raise_with_cause(PyExc_ValueError, "Error loading ChatGPT4o model", cause);
  }
  secret_ = openai_api_key;
}

std::string ChatGPT4oLLM::send_prompt(nb::handle prompt) const {
  try {
    return chat_text(chat_model, prompt);
  } catch (...) {
    nb::object cause = caught();
    // The message repeats the cause's text, which may quote a key. Two keys are removed because
    // the one given to the constructor can differ from the one the setting holds now.
    std::string text = common::py::exception_text(cause);
    // The cause's own text is kept in full; only the key is taken out of the message.
    text = common::scrub_secret(common::scrub_secret(text, secret_), non_empty_key("OPENAI_API_KEY"));
    raise_with_cause(PyExc_ValueError, "Error during ChatGPT4o prompt generation: " + text, cause);
  }
}

std::string ChatGPT4oLLM::name() const { return quoted_name("ChatGPT4o running (", model); }

// Shared by both chat back ends, which add no Python objects of their own.
int ChatBackend::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, logger, chat_model);
}
void ChatBackend::clear() { logger = chat_model = nb::object(); }

GoogleLLM::GoogleLLM(const std::string& google_api_key, std::string model_, double temperature) {
  logger = module_logger();
  log_info(logger, "Loading Google GenAI model '" + model_ + "' using LangChain's ChatGoogleGenerativeAI..");
  if (!flag("langchain_chat_google_present")) {
    PyErr_SetString(PyExc_ImportError, "LangChain's ChatGoogleGenerativeAI integration is not installed.");
    throw nb::python_error();
  }
  // model_ is empty-handed after this move, so the later messages read the member instead.
  model = std::move(model_);
  try {
    chat_model = namespace_entry("ChatGoogleGenerativeAI")("model"_a = model, "temperature"_a = temperature,
                                                           "max_tokens"_a = nb::none(), "max_retries"_a = 2,
                                                           "google_api_key"_a = google_api_key);
    log_info(logger, model + " model (via ChatGoogleGenerativeAI) loaded successfully.");
  } catch (...) {
    nb::object cause = caught();
    raise_with_cause(PyExc_ValueError, "Error loading ChatGoogleGenerativeAI model '" + model + "'", cause);
  }
}

std::string GoogleLLM::send_prompt(nb::handle prompt) const {
  try {
    return chat_text(chat_model, prompt);
  } catch (...) {
    nb::object cause = caught();
    raise_with_cause(PyExc_ValueError, "Error during ChatGoogleGenerativeAI " + model + " prompt generation", cause);
  }
}

std::string GoogleLLM::name() const { return quoted_name("ChatGoogleGenerativeAI running (", model); }

nb::object get_llm_instance(nb::handle provider) {
  // Only the exact text "0", or no variable at all, disables the back end; "false" would enable
  // it. The test precedes the cache lookup, so switching the variable to "0" hides an instance
  // that already exists without discarding it.
  if (common::py::get_environ("PELLAR_LLM_ENABLED").value_or("0") == "0") return nb::none();
  nb::object cached = nb::getattr(provider, "_instance", nb::none());
  if (!cached.is_none()) return cached;
  nb::object created = nb::none();
  std::string key;
  // The flag is tested first, so the key is read only when the client is available. With both chat
  // clients present but only GOOGLE_API_KEY set, this branch fails on the empty key and the Google
  // one is taken. The Ollama branch needs no key.
  if (flag("langchain_chat_openai_present") && !(key = non_empty_key("OPENAI_API_KEY")).empty()) {
    created = namespace_entry("ChatGPT4oLLM")("openai_api_key"_a = key);
  } else if (flag("langchain_chat_google_present") && !(key = non_empty_key("GOOGLE_API_KEY")).empty()) {
    created = namespace_entry("GoogleLLM")("google_api_key"_a = key);
  } else if (flag("langchain_chat_ollama_present")) {
    created = namespace_entry("LocalOllama")();
  }
  // When no back end qualifies nothing is stored, so a later call tries again, for instance after
  // a key has been set. A constructor that throws likewise leaves the cache untouched.
  if (!created.is_none()) nb::setattr(provider, "_instance", created);
  return nb::getattr(provider, "_instance", nb::none());
}

}  // namespace pellar::engine::anomaly_detection::detectors::llm_data_profiler::py
