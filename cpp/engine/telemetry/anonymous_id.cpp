/*
 * Cuts a keyed HMAC-SHA256 hash down to 16 bytes for an id, and locates the key and the fallback
 * id under the configuration folder.
 */
#include "engine/telemetry/anonymous_id.hpp"

#include "common/crypto.hpp"
#include "common/private_file.hpp"

namespace pellar::engine::telemetry {

std::string anonymous_id_bytes(std::string_view key, std::string_view message) {
  return common::hmac_sha256(key, message).substr(0, 16);
}

std::string anonymous_id_key(const std::filesystem::path& config_dir) {
  // The secret is stored as base64url text and decoded here into raw key bytes.
  return *common::base64url_decode(common::read_or_create_secret(config_dir / "anonymous-id.key"));
}

std::filesystem::path fallback_id_file(const std::filesystem::path& config_dir) {
  return config_dir / "pellar-userid.txt";
}

}  // namespace pellar::engine::telemetry
