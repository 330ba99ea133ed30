#pragma once

#include <string>
#include <string_view>

namespace pellar::common {

/// `text` with every occurrence of `secret` (of 4 characters or more) replaced by
/// "[redacted]", in each of the forms a message may carry it: as it is, JSON-escaped and
/// percent-encoded.
std::string scrub_secret(std::string text, std::string_view secret);

}  // namespace pellar::common
