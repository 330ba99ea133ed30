/*
 * Resolves the constructor arguments of an agent: a missing, None or empty model name or system
 * prompt is replaced by a default, and the model comes from the Python object's own get_model.
 */
#include "agent/py/agent_model.hpp"

#include "agent/prompts/py/prompt.hpp"

namespace pellar::agent::py {

using namespace nb::literals;

bool is_text_given(nb::handle value) { return value.is_valid() && !value.is_none() && nb::len(value) > 0; }

nb::object agent_model(nb::handle self, nb::handle api_key, nb::handle model_name, double temperature) {
  // The default name is asked for only when needed.
  nb::object name = is_text_given(model_name) ? nb::borrow(model_name) : self.attr("get_default_model_name")();
  nb::dict settings;
  settings["temperature"] = temperature;
  return self.attr("get_model")("api_key"_a = api_key, "model_name"_a = name, "settings"_a = settings);
}

nb::object system_prompt_or(nb::handle system_prompt, const char* prompt_name) {
  if (is_text_given(system_prompt)) return nb::borrow(system_prompt);
  return prompts::py::get_prompt(prompt_name);
}

}  // namespace pellar::agent::py
