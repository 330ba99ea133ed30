#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellar::common {

// The few cryptographic primitives the package needs, over OpenSSL's libcrypto: random
// bytes, HMAC-SHA256, and the URL-safe Base64 alphabet of RFC 4648 (with padding).

/// `count` bytes from the operating system's secure generator.
std::string random_bytes(std::size_t count);

/// The 32-byte HMAC-SHA256 of `message` under `key`.
std::string hmac_sha256(std::string_view key, std::string_view message);

/// URL-safe Base64 with "=" padding.
std::string base64url_encode(std::string_view bytes);

/// Strict decoding of URL-safe Base64 with padding: any other character, a length that is
/// not a multiple of four, or misplaced padding gives none.
std::optional<std::string> base64url_decode(std::string_view text);

/// Equality of two secrets in time independent of where they differ.
bool secrets_equal(std::string_view a, std::string_view b);

}  // namespace pellar::common
