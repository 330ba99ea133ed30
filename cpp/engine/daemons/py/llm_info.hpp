#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::daemons::py {

/// Publishes "llm_enabled": whether the code-fix provider gives an agent, its vendor, and
/// a masked hint of that vendor's key (false when there is no agent or no key).
void publish_llm_info(nb::handle publisher);

/// The code-fix agent provider's answer, looked up through its module at each call.
nb::object code_fix_agent_instance();

}  // namespace pellar::engine::daemons::py
