#include "engine/db/encoding.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

#include "common/errors.hpp"

namespace pellar::engine::db {
namespace {

std::mt19937_64& generator() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return engine;
}

void fill_random(std::uint8_t* out, std::size_t size) {
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t value = generator()();
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) out[i + j] = static_cast<std::uint8_t>(value >> (8 * j));
  }
}

}  // namespace

UuidBytes random_uuid() {
  UuidBytes bytes{};
  fill_random(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

UuidBytes time_uuid() {
  // 100-ns intervals since 1582-10-15, kept strictly increasing within the process.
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
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(time_low >> (24 - 8 * i));
  bytes[4] = static_cast<std::uint8_t>(time_mid >> 8);
  bytes[5] = static_cast<std::uint8_t>(time_mid);
  bytes[6] = static_cast<std::uint8_t>(time_hi >> 8);
  bytes[7] = static_cast<std::uint8_t>(time_hi);
  fill_random(bytes.data() + 8, 8);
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

std::string short_uuid() {
  // 57 characters without the look-alikes 0, 1, I, O and l; 22 digits hold 128 bits.
  static constexpr std::string_view kAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  UuidBytes bytes = random_uuid();
  unsigned __int128 value = 0;
  for (std::uint8_t byte : bytes) value = (value << 8) | byte;
  std::string text;
  for (int i = 0; i < 22; ++i) {
    text.push_back(kAlphabet[static_cast<std::size_t>(value % kAlphabet.size())]);
    value /= kAlphabet.size();
  }
  return text;
}

std::string ascii85(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::size_t n = std::min<std::size_t>(4, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      group = (group << 8) | (j < n ? static_cast<std::uint8_t>(bytes[i + j]) : 0U);
    }
    if (n == 4 && group == 0) {
      text.push_back('z');
      continue;
    }
    char digits[5];
    for (int j = 4; j >= 0; --j) {
      digits[j] = static_cast<char>(33 + group % 85);
      group /= 85;
    }
    text.append(digits, n + 1);
  }
  return text;
}

std::string iso_from_storage(std::string_view stored) {
  // Stored: "YYYY-MM-DD HH:MM:SS" optionally followed by ".ffffff".
  if (stored.size() < 19 || stored[10] != ' ') {
    throw common::InvalidArgument("Invalid isoformat string: '" + std::string(stored) + "'");
  }
  std::string text(stored.substr(0, 19));
  text[10] = 'T';
  if (stored.size() > 20 && stored[19] == '.') {
    std::string fraction(stored.substr(20));
    fraction.resize(6, '0');
    if (fraction != "000000") text += "." + fraction;
  }
  return text;
}

std::string utc_now_storage() {
  auto now = std::chrono::system_clock::now();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(micros % 1000000));
  return buffer;
}

}  // namespace pellar::engine::db
