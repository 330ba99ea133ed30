#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pellar::engine::daemons {

// The request that stops the running scan, as the editor's stop button does. It is read
// while the scan runs, on a thread of its own: from the request's bytes alone.

/// The action's name.
inline constexpr std::string_view kStopScanAction = "stop_scan";
/// The interrupt a stopped script raises, and the answer to the request that stopped it.
inline constexpr const char* kScanStoppedText = "The scan was stopped by a \"stop_scan\" request.";
/// The answer to a stop request that came while no scan ran.
inline constexpr const char* kNothingToStopText = "No scan was running: nothing was stopped.";

/// Whether `payload` is a JSON object whose "action" is "stop_scan" and that carries the
/// daemon's token (a text "token" equal to `token`) when the daemon has one.
bool is_stop_request(std::string_view payload, const std::optional<std::string>& token);

}  // namespace pellar::engine::daemons
