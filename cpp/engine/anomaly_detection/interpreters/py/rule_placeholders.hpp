#pragma once

#include "common/py/nb.hpp"
#include "engine/anomaly_detection/interpreters/py/base_interpreter.hpp"

namespace pellar::engine::anomaly_detection::interpreters::py {

// Stand-ins for the rule interpreter and the rule post-processing functions of the
// association-rule engine, which is not built yet: published under their final names so
// that the packages' name lists are whole; building or calling one refuses.

struct RuleInterpreterPlaceholder : BaseInterpreter {};

/// Raises NotImplementedError naming `name` and the association-rule engine.
[[noreturn]] void refuse_rule_placeholder(const char* name);

}  // namespace pellar::engine::anomaly_detection::interpreters::py
