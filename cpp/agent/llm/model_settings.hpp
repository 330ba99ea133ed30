#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "agent/llm/agent_run.hpp"
#include "agent/llm/vendor_codecs.hpp"
#include "common/http/http_client.hpp"

namespace pellar::agent::llm {

// How a chat model is addressed: its vendor by name, the setting that moves the vendor's
// base address, and the time-outs of each request to it.

/// Time-outs of one request to a chat service, in seconds: the connection, and the wait for
/// each part of the answer (a vendor that sends nothing for that long is given up). The
/// settings PELLAR_LLM_CONNECT_TIMEOUT and PELLAR_LLM_READ_TIMEOUT (the daemon's .env file
/// may hold them) replace the defaults; they are read for each request.
constexpr int kConnectTimeoutSeconds = 10;
constexpr int kReadTimeoutSeconds = 60;
constexpr const char* kConnectTimeoutSetting = "PELLAR_LLM_CONNECT_TIMEOUT";
constexpr const char* kReadTimeoutSetting = "PELLAR_LLM_READ_TIMEOUT";

/// A setting that holds an LLM key, in the order keys are preferred when several are set:
/// the documentation agent's own key first, then one per vendor.
struct KeySetting {
  const char* name;  // the environment (and the daemon's .env file) variable
  Vendor vendor;
  const char* provider;    // the provider `update_LLM_config` names it by; empty for the agent's key
  const char* chat_model;  // the chat agent's model when this key chooses it
};
inline constexpr std::array<KeySetting, 4> kKeySettings = {{
    {"AGENT_API_KEY", Vendor::kGemini, "", "google-gla:gemini-2.5-pro"},
    {"GOOGLE_API_KEY", Vendor::kGemini, "google", "google-gla:gemini-2.5-pro"},
    {"OPENAI_API_KEY", Vendor::kOpenAI, "openai", "openai:gpt-4"},
    {"ANTHROPIC_API_KEY", Vendor::kAnthropic, "anthropic", "anthropic:claude-sonnet-4-5"},
}};

/// The vendor a name gives ("openai", "anthropic", "google" or "gemini"); any other name
/// raises `InvalidArgument`.
Vendor parse_vendor(const std::string& name);

/// The setting that holds a vendor's base address.
std::string_view base_url_setting(Vendor vendor);

/// The setting that holds a vendor's key (the one a provider names).
std::string_view api_key_setting(Vendor vendor);

/// The seconds the setting `name` gives, `fallback` when it is unset or empty. A value
/// that is not a whole number from 1 to 3600 raises `InvalidArgument` naming the setting.
std::chrono::seconds timeout_seconds(const char* name, const std::optional<std::string>& value, int fallback);

/// The limits of one request from the two time-out settings' values.
common::http::TransferLimits request_limits(const std::optional<std::string>& connect_value,
                                            const std::optional<std::string>& read_value,
                                            const std::atomic<bool>* cancelled);

/// The request that carries `wire` to the model's vendor.
common::http::HttpRequest vendor_request(const ModelConfig& model, WireRequest wire);

/// The model as its repr shows it: vendor, name and base address, never the key.
std::string model_text(const ModelConfig& model);

/// The kind of a message as the history names it: "user", "assistant", "tool_call" or
/// "tool_return".
std::string_view message_kind(Message::Kind kind);

}  // namespace pellar::agent::llm
