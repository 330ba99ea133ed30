#pragma once

#include <string>
#include <string_view>

namespace pellar::common {

/// `text` with every occurrence of `secret` (of 4 characters or more) replaced by
/// "[redacted]", in each of the forms a message may carry it: as it is, JSON-escaped and
/// percent-encoded, whichever characters the encoder left as they are (a space also as
/// '+'), as HTML character references, any mix of those forms, and those forms of its JSON
/// text (a JSON text quoted inside another).
std::string scrub_secret(std::string text, std::string_view secret);

}  // namespace pellar::common
