/*
 * Turns settings and model data into what one HTTP request to a chat service needs: the vendor,
 * the time-outs and the request itself. Nothing here reads the environment; callers pass the
 * values in. The time-outs pass through one strict parser, so a malformed setting throws before
 * any limits exist to send a request with.
 */
#include "agent/llm/model_settings.hpp"

#include <utility>

#include "common/errors.hpp"
#include "common/str_cat.hpp"

namespace pellar::agent::llm {

Vendor parse_vendor(const std::string& name) {
  if (name == "openai") return Vendor::kOpenAI;
  if (name == "anthropic") return Vendor::kAnthropic;
  if (name == "google" || name == "gemini") return Vendor::kGemini;
  throw common::InvalidArgument("Unknown model vendor: '" + name + "'");
}

std::string_view base_url_setting(Vendor vendor) {
  switch (vendor) {
    case Vendor::kOpenAI:
      return "PELLAR_OPENAI_BASE_URL";
    case Vendor::kAnthropic:
      return "PELLAR_ANTHROPIC_BASE_URL";
    case Vendor::kGemini:
      return "PELLAR_GEMINI_BASE_URL";
  }
  return "";
}

// Rows with an empty provider are passed over, so for kGemini the search skips AGENT_API_KEY and
// gives GOOGLE_API_KEY.
std::string_view api_key_setting(Vendor vendor) {
  for (const KeySetting& setting : kKeySettings) {
    if (setting.vendor == vendor && *setting.provider != '\0') return setting.name;
  }
  return "";
}

std::chrono::seconds timeout_seconds(const char* name, const std::optional<std::string>& value, int fallback) {
  if (!value || value->empty()) return std::chrono::seconds(fallback);
  constexpr int kLongest = 3600;
  int seconds = 0;
  // At most four characters keep the sum at 9999 or below, so it cannot overflow; "00060" is
  // refused for its length.
  bool whole = value->size() <= 4;
  for (char c : *value) {
    if (c < '0' || c > '9') whole = false;
    // Signs, spaces and points clear `whole` for good, so "6x0" stops adding at 6 and is refused
    // below.
    if (whole) seconds = seconds * 10 + (c - '0');
  }
  if (!whole || seconds < 1 || seconds > kLongest) {
    // The message quotes at most 20 characters of a bad value, so a long one cannot flood it.
    std::string shown = value->size() > 20 ? value->substr(0, 20) + "..." : *value;
    throw common::InvalidArgument(common::str_cat("The setting ", name, " must be a whole number of seconds from 1 to ",
                                                  kLongest, ", not '", shown, "'."));
  }
  return std::chrono::seconds(seconds);
}

common::http::TransferLimits request_limits(const std::optional<std::string>& connect_value,
                                            const std::optional<std::string>& read_value,
                                            const std::atomic<bool>* cancelled) {
  common::http::TransferLimits limits;
  limits.connect = timeout_seconds(kConnectTimeoutSetting, connect_value, kConnectTimeoutSeconds);
  limits.idle = timeout_seconds(kReadTimeoutSetting, read_value, kReadTimeoutSeconds);
  limits.idle_setting = kReadTimeoutSetting;
  limits.connect_setting = kConnectTimeoutSetting;
  // Only the pointer is stored: the flag must outlive the transfer. Null means that the caller
  // offers no way to cancel.
  limits.cancelled = cancelled;
  return limits;
}

common::http::HttpRequest vendor_request(const ModelConfig& model, WireRequest wire) {
  // Taking `data()` as a C string works because `base_url_setting` returns views of whole string
  // literals, which end in a zero and live as long as the program.
  return common::http::HttpRequest{std::move(wire.url), std::move(wire.headers), std::move(wire.body),
                                   common::str_cat(vendor_name(model.vendor), " chat service"),
                                   base_url_setting(model.vendor).data()};
}

std::string model_text(const ModelConfig& model) {
  return common::str_cat("Model(vendor='", vendor_name(model.vendor), "', model_name='", model.model_name,
                         "', base_url='", model.base_url, "')");
}

std::string_view message_kind(Message::Kind kind) {
  switch (kind) {
    case Message::Kind::kUserText:
      return "user";
    case Message::Kind::kAssistantText:
      return "assistant";
    case Message::Kind::kToolCall:
      return "tool_call";
    case Message::Kind::kToolResult:
      return "tool_return";
  }
  return "";
}

}  // namespace pellar::agent::llm
