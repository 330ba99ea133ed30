#include "authenticate/fernet.hpp"

#include <openssl/evp.h>

#include <ctime>
#include <memory>
#include <optional>

#include "common/crypto.hpp"
#include "common/errors.hpp"

namespace pellar::authenticate {
namespace {

constexpr unsigned char kVersion = 0x80;
constexpr std::size_t kHeader = 1 + 8 + 16;
constexpr std::size_t kTag = 32;
constexpr std::size_t kBlock = 16;

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// AES-128-CBC with PKCS7 padding; none when the cipher rejects the input (bad padding).
std::optional<std::string> aes_cbc(bool encrypt, std::string_view key, std::string_view iv, std::string_view input) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> context(EVP_CIPHER_CTX_new());
  if (!context) throw common::Error("The cipher could not be set up.");
  auto bytes = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, bytes(key), bytes(iv), encrypt ? 1 : 0) != 1) {
    throw common::Error("The cipher could not be set up.");
  }
  std::string output(input.size() + kBlock, '\0');
  int written = 0;
  int last = 0;
  auto out = reinterpret_cast<unsigned char*>(output.data());
  if (EVP_CipherUpdate(context.get(), out, &written, bytes(input), static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), out + written, &last) != 1) {
    return std::nullopt;
  }
  output.resize(static_cast<std::size_t>(written + last));
  return output;
}

[[noreturn]] void invalid() { throw common::InvalidToken(""); }

}  // namespace

Fernet::Fernet(std::string_view key) {
  std::optional<std::string> bytes = key.size() == 44 ? common::base64url_decode(key) : std::nullopt;
  if (!bytes || bytes->size() != 32) {
    throw common::InvalidArgument("Fernet key must be 32 url-safe base64-encoded bytes.");
  }
  signing_key_ = bytes->substr(0, 16);
  encryption_key_ = bytes->substr(16);
}

std::string Fernet::generate_key() { return common::base64url_encode(common::random_bytes(32)); }

std::string Fernet::encrypt(std::string_view plaintext) const {
  return encrypt_at(plaintext, static_cast<std::uint64_t>(std::time(nullptr)), common::random_bytes(16));
}

std::string Fernet::encrypt_at(std::string_view plaintext, std::uint64_t time, std::string_view iv) const {
  if (iv.size() != 16) throw common::InvalidArgument("A Fernet IV has 16 bytes.");
  std::string token(1, static_cast<char>(kVersion));
  for (int shift = 56; shift >= 0; shift -= 8) token += static_cast<char>((time >> shift) & 0xFF);
  token += iv;
  token += *aes_cbc(true, encryption_key_, iv, plaintext);
  token += common::hmac_sha256(signing_key_, token);
  return common::base64url_encode(token);
}

std::string Fernet::decrypt(std::string_view token) const {
  std::optional<std::string> data = common::base64url_decode(token);
  if (!data || data->size() < kHeader + kBlock + kTag || static_cast<unsigned char>((*data)[0]) != kVersion ||
      (data->size() - kHeader - kTag) % kBlock != 0) {
    invalid();
  }
  std::string_view whole(*data);
  std::string_view signed_part = whole.substr(0, whole.size() - kTag);
  if (!common::secrets_equal(common::hmac_sha256(signing_key_, signed_part), whole.substr(whole.size() - kTag))) {
    invalid();
  }
  std::optional<std::string> plaintext =
      aes_cbc(false, encryption_key_, whole.substr(9, 16), signed_part.substr(kHeader));
  if (!plaintext) invalid();
  return *plaintext;
}

}  // namespace pellar::authenticate
