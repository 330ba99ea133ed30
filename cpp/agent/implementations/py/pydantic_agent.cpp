/*
 * Turns a key, a model name and settings into a Python model object for one vendor, and holds the
 * vendor class tables that the two agent providers choose from.
 */
#include "agent/implementations/py/pydantic_agent.hpp"

#include "agent/llm/py/llm_agent.hpp"

namespace pellar::agent::implementations::py {

nb::object openai_model(const std::string& api_key, const std::string& model_name, nb::handle settings) {
  return nb::cast(llm::py::Model("openai", model_name, api_key, settings));
}

nb::object google_model(const std::string& api_key, const std::string& model_name, nb::handle settings) {
  return nb::cast(llm::py::Model("google", model_name, api_key, settings));
}

nb::object anthropic_model(const std::string& api_key, const std::string& model_name, nb::handle settings) {
  return nb::cast(llm::py::Model("anthropic", model_name, api_key, settings));
}

// The table starts with null handles and is filled through this reference, which has to happen
// before a provider calls one of its classes.
VendorClasses& CodeFixAgents::classes() {
  static VendorClasses table;
  return table;
}

VendorClasses& ReconciliationAgents::classes() {
  static VendorClasses table;
  return table;
}

}  // namespace pellar::agent::implementations::py
