/*
 * Throws `NotSupported` with a message that starts with the given name, so control never returns
 * to the caller.
 */
#include "engine/anomaly_detection/interpreters/py/rule_placeholders.hpp"

#include <string>

#include "common/errors.hpp"

namespace pellar::engine::anomaly_detection::interpreters::py {

// `name` must not be null: it is copied into a std::string.
void refuse_rule_placeholder(const char* name) {
  throw common::NotSupported(std::string(name) +
                             " is not available yet: it belongs to the association-rule engine, which is not built yet");
}

}  // namespace pellar::engine::anomaly_detection::interpreters::py
