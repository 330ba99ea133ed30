#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellar::engine::daemons {

// Bounds on one request of the channel, checked on its bytes before anything is built
// from them: a request past them is answered with a failure and never parsed.
constexpr std::size_t kMaxRequestBytes = std::size_t{64} << 20;
constexpr std::size_t kMaxRequestDepth = 512;

/// Why `payload` is refused, or nothing when it is within the bounds. The nesting depth
/// counts the brackets and braces outside JSON strings.
/// The refusal of a request larger than `max_bytes`.
std::string oversize_text(std::size_t max_bytes = kMaxRequestBytes);

std::optional<std::string> request_limit_error(std::string_view payload, std::size_t max_bytes = kMaxRequestBytes,
                                               std::size_t max_depth = kMaxRequestDepth);

}  // namespace pellar::engine::daemons
