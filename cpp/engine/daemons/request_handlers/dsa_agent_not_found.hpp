#pragma once

#include "common/errors.hpp"

namespace pellar::engine::daemons::request_handlers {

// The code-fix request found no code-fix agent (the LLM features are off or no vendor key
// is set). Raised and answered inside the request's handler; it never leaves it.
class DSAAgentNotFoundError : public common::Error {
 public:
  DSAAgentNotFoundError() : common::Error("DSA agent instance not available.", common::ErrorKind::kDsaAgentNotFound) {}
};

}  // namespace pellar::engine::daemons::request_handlers
