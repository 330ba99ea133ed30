#include "engine/daemons/request_handlers/py/llm_handlers.hpp"

#include <array>
#include <string>

#include "agent/implementations/py/agent_provider.hpp"
#include "agent/llm/model_settings.hpp"
#include "common/dotenv.hpp"
#include "common/errors.hpp"
#include "common/py/console.hpp"
#include "common/py/environ.hpp"
#include "engine/daemons/py/dotenv_file.hpp"

namespace pellar::engine::daemons::request_handlers::py {
namespace {

constexpr std::size_t kShownKeySize = 12;
constexpr const char* kSwitch = "PELLAR_LLM_ENABLED";
// The key variable of a provider; another name (a case differs too) is refused, naming those
// that exist, before anything is changed.
const char* key_variable_of(const std::string& provider) {
  std::string known;
  for (const agent::llm::KeySetting& setting : agent::llm::kKeySettings) {
    if (*setting.provider == '\0') continue;
    if (provider == setting.provider) return setting.name;
    known += known.empty() ? setting.provider : std::string(", ") + setting.provider;
  }
  std::string shown = provider.size() > 40 ? provider.substr(0, 40) + "..." : provider;
  throw common::InvalidArgument("The update_LLM_config request names the provider '" + shown +
                                "', which is none of: " + known + ".");
}

bool has_control_character(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A member that must be a text without control characters. The refusal names the member,
// never its value: it may be a key.
std::string checked_text(nb::handle request, const char* name) {
  PyObject* value = PyDict_GetItemString(request.ptr(), name);
  std::string refusal =
      std::string("The update_LLM_config request needs \"") + name + "\" as a text without control characters.";
  if (value == nullptr || !PyUnicode_Check(value)) throw common::InvalidArgument(refusal);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  if (data == nullptr) {
    PyErr_Clear();
    throw common::InvalidArgument(refusal);
  }
  std::string text(data, static_cast<std::size_t>(size));
  if (has_control_character(text)) throw common::InvalidArgument(refusal);
  return text;
}

}  // namespace

std::string mask_key(const std::string& key) {
  if (key.size() < kShownKeySize) return "****";
  return "****" + key.substr(key.size() - 4);
}

void handle_update_llm_config(nb::handle action_json) {
  if (!PyDict_Check(action_json.ptr()))
    throw common::InvalidArgument("The update_LLM_config request is not an object.");
  PyObject* enable = PyDict_GetItemString(action_json.ptr(), "enableLLMIntegration");
  if (enable == nullptr) {
    throw common::InvalidArgument("The update_LLM_config request needs \"enableLLMIntegration\".");
  }
  // Only a JSON boolean: the text "false" would otherwise count as on.
  if (!PyBool_Check(enable)) {
    throw common::InvalidArgument("The update_LLM_config request needs \"enableLLMIntegration\" as true or false.");
  }
  const bool enabled = enable == Py_True;
  std::string api_key = checked_text(action_json, "apiKey");
  std::string provider = checked_text(action_json, "provider");
  const char* key_variable = key_variable_of(provider);

  std::filesystem::path dotenv_path = daemons::py::get_or_create_dotenv();
  // The new file is made whole and replaces the old one in one step: a failure leaves
  // the old settings in place.
  std::string text = common::read_text_file(dotenv_path);
  text = common::dotenv_set_key(text, kSwitch, enabled ? "1" : "0");
  for (const agent::llm::KeySetting& setting : agent::llm::kKeySettings) {
    bool removed = false;
    text = common::dotenv_unset_key(text, setting.name, removed);
  }
  text = common::dotenv_set_key(text, key_variable, api_key);
  common::write_private_file_atomically(dotenv_path, text);
  for (const agent::llm::KeySetting& setting : agent::llm::kKeySettings) {
    common::py::unset_environ(setting.name);
    common::py::forget_private_setting(setting.name);
  }
  common::py::output("LLM Key saved in: " + dotenv_path.string());
  daemons::py::load_dotenv(dotenv_path);
  agent::implementations::py::reset_all_providers();
}

}  // namespace pellar::engine::daemons::request_handlers::py
