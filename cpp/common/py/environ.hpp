#pragma once

#include <optional>
#include <string>

namespace pellar::common::py {

// The process environment is changed only through `os.environ`, so that Python code,
// C libraries and child processes all see the same values.

void set_environ(const std::string& name, const std::string& value);
void unset_environ(const std::string& name);
std::optional<std::string> get_environ(const std::string& name);

// Values that a process keeps for its own use out of the environment, which code running
// in the process can list and child processes inherit (the daemon's LLM keys): a held
// value answers `get_setting` before the environment's.
void hold_private_setting(const std::string& name, const std::string& value);
void forget_private_setting(const std::string& name);
std::optional<std::string> get_setting(const std::string& name);

}  // namespace pellar::common::py
