/*
 * Draws random bytes, computes HMAC-SHA256 and compares secrets through OpenSSL, and converts
 * bytes to and from padded base64url text. Bytes travel in strings with their own length, so zero
 * bytes are kept. Failures in generating or signing throw, while malformed text to decode gives an
 * empty optional.
 */
#include "common/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>

#include "common/errors.hpp"

namespace pellar::common {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverse of kAlphabet, whose order must match these offsets. '=' gives -1, so padding in a wrong
// place is rejected by the decoder.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw Error("The secure random generator failed.");
  }
  return bytes;
}

std::string hmac_sha256(std::string_view key, std::string_view message) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(), &length) == nullptr) {
    throw Error("HMAC-SHA256 failed.");
  }
  // The buffer fits the largest digest; `length` cuts it to the 32 bytes of SHA-256.
  return std::string(reinterpret_cast<const char*>(digest.data()), length);
}

std::string base64url_encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    text += kAlphabet[v >> 18 & 63];
    text += kAlphabet[v >> 12 & 63];
    text += kAlphabet[v >> 6 & 63];
    text += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One leftover byte fills two characters, the second padded with zero bits: 0xFF becomes "_w==".
  if (rest == 1) {
    unsigned v = byte(i) << 16;
    text += kAlphabet[v >> 18 & 63];
    text += kAlphabet[v >> 12 & 63];
    text += "==";
  } else if (rest == 2) {
    unsigned v = byte(i) << 16 | byte(i + 1) << 8;
    text += kAlphabet[v >> 18 & 63];
    text += kAlphabet[v >> 12 & 63];
    text += kAlphabet[v >> 6 & 63];
    text += '=';
  }
  return text;
}

// Accepts one spelling per byte string: "_w==" decodes to 0xFF, but "_x==" leaves a stray low bit
// set and is refused. Empty text decodes to an empty string.
std::optional<std::string> base64url_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int padding = 0;
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      if (k >= 4 - static_cast<std::size_t>(padding)) {
        // Shifting in zeros for padding keeps the real bytes at the same bit positions as in a
        // full group.
        v <<= 6;
        continue;
      }
      int s = sextet(text[i + k]);
      if (s < 0) return std::nullopt;
      v = v << 6 | static_cast<unsigned>(s);
    }
    // Bits below the last full byte must be zero, as the canonical encoder writes them.
    if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0)) return std::nullopt;
    bytes += static_cast<char>(v >> 16 & 0xFF);
    if (padding < 2) bytes += static_cast<char>(v >> 8 & 0xFF);
    if (padding < 1) bytes += static_cast<char>(v & 0xFF);
  }
  return bytes;
}

bool secrets_equal(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes a single length, so sizes must match first; its time does not depend on
  // where the contents differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace pellar::common
