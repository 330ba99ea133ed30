#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellar::authenticate {

// The Fernet token format: version byte 0x80, an 8-byte big-endian time stamp, a 16-byte
// IV, the AES-128-CBC cipher text (PKCS7) and an HMAC-SHA256 tag over all of it, as
// URL-safe Base64 with padding. Tokens of any age are accepted.
class Fernet {
 public:
  /// `key`: 44 characters of URL-safe Base64 encoding 32 bytes (signing key, then
  /// encryption key). Fails with `InvalidArgument` for anything else.
  explicit Fernet(std::string_view key);

  /// A new random key in its text form.
  static std::string generate_key();

  /// A token of `plaintext`, stamped with the current time and a random IV.
  std::string encrypt(std::string_view plaintext) const;
  /// A token with the given time stamp and 16-byte IV.
  std::string encrypt_at(std::string_view plaintext, std::uint64_t time, std::string_view iv) const;

  /// The plaintext of a token made with this key; `InvalidToken` for anything else.
  std::string decrypt(std::string_view token) const;

 private:
  std::string signing_key_;
  std::string encryption_key_;
};

}  // namespace pellar::authenticate
