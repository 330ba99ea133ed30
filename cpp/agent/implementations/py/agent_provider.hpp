#pragma once

#include <array>
#include <optional>
#include <string>

#include "common/py/environ.hpp"
#include "common/py/nb.hpp"

namespace pellar::agent::implementations::py {

// The agent-provider rule, once for every kind of agent: no agent while
// PELLAR_LLM_ENABLED (read at every call, "0" when unset) is exactly "0"; otherwise the
// cached agent, or a new one built with `api_key` alone from the first non-empty key of
// AGENT_API_KEY (the Google agent), GOOGLE_API_KEY, OPENAI_API_KEY, ANTHROPIC_API_KEY.
// A kind of agent is a table of its vendor classes; its provider is this template over
// that table.

/// The classes of one kind of agent, by vendor.
struct VendorClasses {
  nb::handle google;
  nb::handle openai;
  nb::handle anthropic;
};

/// Whether PELLAR_LLM_ENABLED switches the agents on.
bool llm_enabled();

/// The first key variable that holds a value, with the class it selects.
std::optional<std::pair<std::string, nb::handle>> configured_vendor(const VendorClasses& classes);

template <class Kind>
class AgentProvider {
 public:
  static nb::object get_instance() {
    if (!llm_enabled()) return nb::none();
    nb::object& cached = instance();
    if (cached.is_valid() && !cached.is_none()) return cached;
    auto chosen = configured_vendor(Kind::classes());
    if (!chosen) return nb::none();
    nb::object agent = nb::borrow(chosen->second)(nb::arg("api_key") = chosen->first);
    cached = agent;
    return agent;
  }

  static void reset() { instance() = nb::none(); }

  // Kept past the interpreter's end on purpose: no decrement after finalization.
  static nb::object& instance() {
    static auto* cached = new nb::object(nb::none());
    return *cached;
  }
};

/// Forgets the agent of every provider, so that a changed or removed key is not used
/// again; each provider registers its `reset` once. Every provider also forgets its agent
/// when the interpreter exits.
void register_provider_reset(void (*reset)());
void reset_all_providers();

}  // namespace pellar::agent::implementations::py
