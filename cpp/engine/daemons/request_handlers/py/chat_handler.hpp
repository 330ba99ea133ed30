#pragma once

#include <array>
#include <string>
#include <utility>

#include "common/py/coroutine.hpp"
#include "common/py/nb.hpp"
#include "engine/daemons/request_handlers/chat_text.hpp"

namespace pellar::engine::daemons::request_handlers::py {

// The chat about the user's open script ("llm_chat"): the menu, the options behind it
// (test and fix, documentation, quality report) and a free conversation with the chat
// agent, whose history is kept per file. The module's process-wide state (`history`,
// `_model_config`) is looked up through the module at each call. The records and the model
// configuration are in chat_records.cpp, the handler and the module in chat_handler.cpp.

/// "Manages model configuration with hot-reloading from .env file": the chat model of
/// the first key variable present, chosen again whenever the `.env` file's modification
/// time grows (the file is then loaded into the environment, overwriting).
class ModelConfig {
 public:
  nb::object dotenv_path = nb::none();
  double dotenv_updated = 0.0;
  nb::object model_name = nb::none();
  /// The key variable that chose `model_name`; the chat's model takes its key from it.
  std::string key_variable;

  /// "Get the full model name, reloading if the config has changed on disk"
  nb::object get_model_name();
  std::string repr() const;
  bool equals(const ModelConfig& other) const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// "Description of the change" and the code before and after; passed on, never applied.
struct SuggestedChange {
  std::string description;
  std::string old_code;
  std::string new_code;
  nb::dict model_dump() const;
};

/// One answer the user can pick.
struct ChatOption {
  std::string id;
  std::string text;
  nb::dict model_dump() const;
};

/// The chat agent's answer: a markdown message, and optional changes and options.
class AgentResult {
 public:
  std::string message;
  nb::object suggested_changes = nb::none();  // list of SuggestedChange, or none
  nb::object options = nb::none();            // list of ChatOption, or none

  static AgentResult model_validate(nb::handle value);
  static nb::object model_json_schema();
  nb::dict model_dump() const;
  std::string repr() const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

enum class DocType : int { BUSINESS = 0, TECHNICAL = 1 };

using request_handlers::code_fence;

/// Defines the chat module's records, agent, tools, history and handlers in `m`, named
/// by the public module `public_module`.
void define_chat_handler(nb::module_& m, const char* public_module);

/// The daemon's entry for "llm_chat": an awaitable that publishes the replies, and an
/// error reply for any failure.
common::py::Coroutine handle_run_llm_chat(nb::object action_json, nb::object scan_results_dict,
                                          nb::object publisher_socket);

}  // namespace pellar::engine::daemons::request_handlers::py
