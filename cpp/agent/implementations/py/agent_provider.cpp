#include "agent/implementations/py/agent_provider.hpp"

#include <vector>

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
  const std::array<std::pair<const char*, nb::handle>, 4> table = {{
      {"AGENT_API_KEY", classes.google},
      {"GOOGLE_API_KEY", classes.google},
      {"OPENAI_API_KEY", classes.openai},
      {"ANTHROPIC_API_KEY", classes.anthropic},
  }};
  for (const auto& [variable, cls] : table) {
    std::optional<std::string> key = common::py::get_setting(variable);
    if (key && !key->empty()) return std::make_pair(*key, cls);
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
