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
// A request up to this size is read whole (held for that while) and refused when it is over
// `kMaxRequestBytes`, so that the next one is read from its own start and every refusal
// comes in its order. A larger one is refused by ZeroMQ from its length alone, never held,
// which drops the connection: what the extension sent right after it may be lost.
constexpr std::size_t kMaxReceivedBytes = std::size_t{128} << 20;

/// Why `payload` is refused, or nothing when it is within the bounds. The nesting depth
/// counts the brackets and braces outside JSON strings.
/// The refusal of a request larger than `max_bytes`.
std::string oversize_text(std::size_t max_bytes = kMaxRequestBytes);

std::optional<std::string> request_limit_error(std::string_view payload, std::size_t max_bytes = kMaxRequestBytes,
                                               std::size_t max_depth = kMaxRequestDepth);

}  // namespace pellar::engine::daemons
