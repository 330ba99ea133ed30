/*
 * Computes MD5 digests as 128-bit numbers and writes such numbers in hexadecimal. One private
 * class does the hashing: the free function builds it for a single call, while the class with
 * hidden state keeps it between calls and so fetches the algorithm once.
 */
#include "core/datasets/row_checksum.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace pellar::core::datasets {
namespace {

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct DigestDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

class Md5 {
 public:
  Md5() : md_(EVP_MD_fetch(nullptr, "MD5", nullptr)), context_(EVP_MD_CTX_new()) {
    if (!md_ || !context_) throw std::runtime_error("MD5 is not available from the crypto library");
  }

  Uint128 number(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Starting the context afresh lets it serve many inputs without carrying anything over, but
    // two threads cannot use one object at once.
    if (EVP_DigestInit_ex2(context_.get(), md_.get(), nullptr) != 1 ||
        EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context_.get(), digest, &length) != 1 || length != 16) {
      throw std::runtime_error("MD5 digest failed");
    }
    Uint128 value = 0;
    // The first digest byte ends up highest: bytes 01 02 and so on give 0x0102 and so on.
    for (unsigned i = 0; i < 16; ++i) value = (value << 8) | digest[i];
    return value;
  }

 private:
  std::unique_ptr<EVP_MD, DigestDeleter> md_;
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context_;
};

}  // namespace

Uint128 md5_number(std::string_view bytes) {
  Md5 md5;
  return md5.number(bytes);
}

struct Md5Numbers::State {
  Md5 md5;
};

Md5Numbers::Md5Numbers() : state_(std::make_unique<State>()) {}
Md5Numbers::~Md5Numbers() = default;
Uint128 Md5Numbers::number(std::string_view bytes) { return state_->md5.number(bytes); }

std::string to_hex(Uint128 value) {
  if (value == 0) return "0";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // Digits come out lowest first, so 0x1f pushes f, then 1, and needs the reversal below.
  while (value != 0) {
    text.push_back(kDigits[static_cast<unsigned>(value & 0xf)]);
    value >>= 4;
  }
  std::reverse(text.begin(), text.end());
  return text;
}

}  // namespace pellar::core::datasets
