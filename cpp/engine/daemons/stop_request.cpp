/*
 * Decides from a request's raw bytes whether it asks to stop the scan. Cheap checks come first,
 * then the JSON is read into a flat token list and the top-level members are walked, and the
 * daemon's token is compared last. Input that is too large, malformed or not an object answers
 * false instead of throwing.
 */
#include "engine/daemons/stop_request.hpp"

#include <cstddef>

#include "common/constant_time.hpp"
#include "common/json_reader.hpp"
#include "engine/daemons/request_limits.hpp"

namespace pellar::engine::daemons {
namespace {

// The index of the part after the value that starts at `index`.
std::size_t after_value(const common::JsonDocument& document, std::size_t index) {
  // Tokens lie in document order, and a container's count says how many members or items follow.
  // In {"a":[1,2],"b":3} the array is token 2, its items are 3 and 4, and the call for 2 returns
  // 5, the key "b".
  const common::JsonToken& token = document.tokens[index];
  std::size_t next = index + 1;
  if (token.part == common::JsonPart::object) {
    // The extra 1 steps over the member's key.
    for (std::size_t member = 0; member < token.count; ++member) next = after_value(document, next + 1);
  } else if (token.part == common::JsonPart::array) {
    for (std::size_t item = 0; item < token.count; ++item) next = after_value(document, next);
  }
  return next;
}

}  // namespace

bool is_stop_request(std::string_view payload, const std::optional<std::string>& token) {
  // Only a request that names the action is read at all.
  if (payload.find(kStopScanAction) == std::string_view::npos) return false;
  // Bounding the depth before parsing also bounds the recursion of after_value.
  if (request_limit_error(payload)) return false;
  common::JsonDocument document;
  try {
    document = common::read_json(payload, kMaxRequestDepth);
  } catch (const std::exception&) {
    return false;
  }
  if (document.tokens.empty() || document.tokens[0].part != common::JsonPart::object) return false;
  // As the json module reads an object, the last of repeated keys holds.
  std::optional<std::string_view> action;
  std::optional<std::string_view> carried;
  bool carried_text = false;
  std::size_t next = 1;
  for (std::size_t member = 0; member < document.tokens[0].count; ++member) {
    const std::string_view key = document.text(document.tokens[next]);
    const common::JsonToken& value = document.tokens[next + 1];
    const bool text = value.part == common::JsonPart::string;
    // A later "action" that is not text clears an earlier one, so a repeated key cannot leave a
    // stale match.
    if (key == "action") action = text ? std::optional<std::string_view>(document.text(value)) : std::nullopt;
    if (key == "token") {
      carried_text = text;
      carried = text ? std::optional<std::string_view>(document.text(value)) : std::nullopt;
    }
    next = after_value(document, next + 1);
  }
  if (action != kStopScanAction) return false;
  // Without a daemon token the action alone is enough.
  if (!token) return true;
  return carried_text && carried && common::constant_time_equals(*token, *carried);
}

}  // namespace pellar::engine::daemons
