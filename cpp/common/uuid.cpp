#include "common/uuid.hpp"

#include <chrono>
#include <mutex>
#include <random>

namespace pellar::common {
namespace {

std::mt19937_64& generator() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return engine;
}

}  // namespace

std::uint64_t engine_random_u64() { return generator()(); }

UuidBytes random_uuid4() {
  UuidBytes bytes{};
  std::uint64_t high = generator()();
  std::uint64_t low = generator()();
  for (int i = 0; i < 8; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
    bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

UuidBytes time_uuid1() {
  static std::mutex mutex;
  static std::uint64_t last = 0;
  constexpr std::uint64_t kGregorianOffset = 0x01B21DD213814000ULL;
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t ticks = static_cast<std::uint64_t>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100) +
                        kGregorianOffset;
  {
    std::lock_guard lock(mutex);
    if (ticks <= last) ticks = last + 1;
    last = ticks;
  }
  UuidBytes bytes{};
  std::uint32_t time_low = static_cast<std::uint32_t>(ticks & 0xFFFFFFFFULL);
  std::uint16_t time_mid = static_cast<std::uint16_t>((ticks >> 32) & 0xFFFF);
  std::uint16_t time_hi = static_cast<std::uint16_t>(((ticks >> 48) & 0x0FFF) | 0x1000);
  for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(time_low >> (24 - 8 * i));
  bytes[4] = static_cast<std::uint8_t>(time_mid >> 8);
  bytes[5] = static_cast<std::uint8_t>(time_mid);
  bytes[6] = static_cast<std::uint8_t>(time_hi >> 8);
  bytes[7] = static_cast<std::uint8_t>(time_hi);
  std::uint64_t node = generator()();
  for (std::size_t i = 0; i < 8; ++i) bytes[8 + i] = static_cast<std::uint8_t>(node >> (8 * i));
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  bytes[10] |= 0x01;  // a random node carries the multicast bit
  return bytes;
}

std::string uuid_text(const UuidBytes& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace pellar::common
