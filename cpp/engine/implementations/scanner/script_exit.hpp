#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellar::engine::implementations::scanner {

// How a scanned script that called `sys.exit` with a failing status is told to its user.

/// The sentence for a script that exited through `sys.exit(code)`: with a number, that
/// number is its status; with anything else the interpreter prints `printed` (the code's
/// text) and exits with status 1, so the sentence gives both.
std::string exit_status_text(std::optional<long long> status, std::string_view printed);

}  // namespace pellar::engine::implementations::scanner
