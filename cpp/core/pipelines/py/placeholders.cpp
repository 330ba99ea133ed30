/*
 * Builds the message from the given name and subsystem and throws it on every call, so control
 * never returns.
 */
#include "core/pipelines/py/placeholders.hpp"

#include <string>

#include "common/errors.hpp"

namespace pellar::core::pipelines::py {

void refuse_placeholder(const char* name, const char* subsystem) {
  throw common::NotSupported(std::string(name) + " is not available yet: it belongs to the " + subsystem +
                             ", which are not built yet");
}

}  // namespace pellar::core::pipelines::py
