#pragma once

#include "common/errors.hpp"

namespace pellar::engine::daemons {

// Thrown by the "exit" action to stop the message loop; the loop is its only catcher.
class ExitProgram : public common::Error {
 public:
  ExitProgram() : common::Error("", common::ErrorKind::kExitProgram) {}
};

}  // namespace pellar::engine::daemons
