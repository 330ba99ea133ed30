#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pellar::engine::telemetry {

// The installation's anonymous user id: a keyed hash of the host's hardware address (or
// of a random id kept for hosts without one), so that the id is stable for the
// installation and cannot be traced back to the address without the installation's key.

/// The first 16 bytes of HMAC-SHA256(key, message), taken unchanged as a UUID's bytes.
std::string anonymous_id_bytes(std::string_view key, std::string_view message);

/// The 32 bytes of the installation's anonymous-id key, kept in `config_dir` (created private when
/// missing) and made on first use.
std::string anonymous_id_key(const std::filesystem::path& config_dir);

/// The fallback id file of `config_dir`.
std::filesystem::path fallback_id_file(const std::filesystem::path& config_dir);

}  // namespace pellar::engine::telemetry
