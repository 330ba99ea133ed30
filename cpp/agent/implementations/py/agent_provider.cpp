#include "agent/implementations/py/agent_provider.hpp"

#include <vector>

#include "agent/llm/model_settings.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::agent::implementations::py {
namespace {

std::vector<void (*)()>& resets() {
  static std::vector<void (*)()> registered;
  return registered;
}

}  // namespace

bool llm_enabled() {
  std::optional<std::string> value = common::py::get_environ("PELLAR_LLM_ENABLED");
  return value.value_or("0") != "0";
}

std::optional<std::pair<std::string, nb::handle>> configured_vendor(const VendorClasses& classes) {
  for (const agent::llm::KeySetting& setting : agent::llm::kKeySettings) {
    std::optional<std::string> key = common::py::get_setting(setting.name);
    if (!key || key->empty()) continue;
    switch (setting.vendor) {
      case agent::llm::Vendor::kGemini:
        return std::make_pair(*key, classes.google);
      case agent::llm::Vendor::kOpenAI:
        return std::make_pair(*key, classes.openai);
      case agent::llm::Vendor::kAnthropic:
        return std::make_pair(*key, classes.anthropic);
    }
  }
  return std::nullopt;
}

void register_provider_reset(void (*reset)()) {
  for (auto known : resets()) {
    if (known == reset) return;
  }
  // The agents are let go when the interpreter exits, while their classes still exist:
  // an agent still cached then would be reported as leaked by the extension's teardown.
  if (resets().empty()) {
    common::py::cached_module("atexit").attr("register")(nb::cpp_function([] { reset_all_providers(); }));
  }
  resets().push_back(reset);
}

void reset_all_providers() {
  for (auto reset : resets()) reset();
}

}  // namespace pellar::agent::implementations::py
