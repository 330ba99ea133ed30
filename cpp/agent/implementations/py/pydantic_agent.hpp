#pragma once

#include "agent/implementations/py/agent_provider.hpp"
#include "agent/py/code_fix_agent.hpp"
#include "agent/py/reconciliation_agent.hpp"

namespace pellar::agent::implementations::py {

// The code-fix agent of each vendor and the provider of the one code-fix agent.

struct PydanticOpenAICodeFixAgent : agent::py::AbstractCodeFixAgent {};
struct PydanticGoogleCodeFixAgent : agent::py::AbstractCodeFixAgent {};
struct PydanticAnthropicCodeFixAgent : agent::py::AbstractCodeFixAgent {};

/// The vendor's chat model for `model_name` with `api_key` and `settings`.
nb::object openai_model(const std::string& api_key, const std::string& model_name, nb::handle settings);
nb::object google_model(const std::string& api_key, const std::string& model_name, nb::handle settings);
nb::object anthropic_model(const std::string& api_key, const std::string& model_name, nb::handle settings);

/// The vendor classes of the code-fix agent, recorded when they are bound.
struct CodeFixAgents {
  static VendorClasses& classes();
};

using PydanticCodeFixAgentProvider = AgentProvider<CodeFixAgents>;

// The reconciliation agent of each vendor and the provider of the one reconciliation agent.

struct PydanticOpenAICodeReconciliationAgent : agent::py::AbstractCodeFixReconciliationAgent {};
struct PydanticGoogleCodeReconciliationAgent : agent::py::AbstractCodeFixReconciliationAgent {};
struct PydanticAnthropicCodeReconciliationAgent : agent::py::AbstractCodeFixReconciliationAgent {};

struct ReconciliationAgents {
  static VendorClasses& classes();
};

using PydanticCodeReconciliationAgentProvider = AgentProvider<ReconciliationAgents>;

}  // namespace pellar::agent::implementations::py
