#include "engine/db/encoding.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/errors.hpp"

namespace pellar::engine::db {

std::string short_uuid() {
  // 57 characters without the look-alikes 0, 1, I, O and l; 22 digits hold 128 bits.
  static constexpr std::string_view kAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  UuidBytes bytes = common::random_uuid4();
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
