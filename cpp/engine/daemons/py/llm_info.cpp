/*
 * Reports to the publisher whether a code-fix agent is available and which key it would use. The
 * message carries the same four fields on each path, with false standing in for a missing provider
 * or key.
 */
#include "engine/daemons/py/llm_info.hpp"

#include <cctype>

#include "common/py/environ.hpp"
#include "common/py/import_cache.hpp"
#include "engine/daemons/py/publishing.hpp"
#include "engine/daemons/request_handlers/py/llm_handlers.hpp"
#include "agent/implementations/py/pydantic_agent.hpp"

namespace pellar::engine::daemons::py {

nb::object code_fix_agent_instance() {
  // Read from the class at each call, so that a replaced `get_instance` is the one called.
  return nb::type<agent::implementations::py::PydanticCodeFixAgentProvider>().attr("get_instance")();
}

void publish_llm_info(nb::handle publisher) {
  nb::object agent = code_fix_agent_instance();
  nb::dict info;
  info["type"] = "llm_enabled";
  info["llm_enabled"] = !agent.is_none();
  if (agent.is_none()) {
    info["llm_provider"] = false;
    info["llm_key"] = false;
  } else {
    std::string provider = nb::cast<std::string>(nb::str(agent.attr("get_provider_name")()));
    info["llm_provider"] = provider;
    std::string variable;
    // Builds the setting's name from the provider's: "openai" becomes "OPENAI", then
    // OPENAI_API_KEY. The unsigned char cast matters because toupper is undefined for negative
    // values.
    for (char c : provider) variable += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Read through get_setting because load_dotenv may hold the key outside the environment.
    std::optional<std::string> key = common::py::get_setting(variable + "_API_KEY");
    if (key) {
      info["llm_key"] = request_handlers::py::mask_key(*key);
    } else {
      info["llm_key"] = false;
    }
  }
  publish_json(info, publisher);
}

}  // namespace pellar::engine::daemons::py
