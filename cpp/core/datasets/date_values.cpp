/*
 * Turns calendar fields into day counts, nanoseconds, text and packed keys, and derives UTC
 * offsets from paired columns. `civil_nanoseconds` builds on `days_from_civil`, and the text goes
 * through `append_digits`. The functions share no state and do not check that fields are in range,
 * so callers must pass real dates and times.
 */
#include "core/datasets/date_values.hpp"

#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <utility>

namespace pellar::core::datasets {
namespace {

// Digits are gathered lowest first and then written backwards after the padding: 7 at width 2
// gives "07". A value wider than `width` is written in full, and `value` must not be negative.
void append_digits(std::string& out, int value, int width) {
  char buffer[12];
  int count = 0;
  do {
    buffer[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < 12);
  for (int pad = width - count; pad > 0; --pad) out.push_back('0');
  while (count > 0) out.push_back(buffer[--count]);
}

}  // namespace

std::int64_t days_from_civil(int year, int month, int day) {
  // Years are counted from March, so that the leap day falls at the end: January and February
  // belong to the year before.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  // Rounds down for negative years too, which keeps `year_of_era` within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(y - era * 400);
  const auto month_index = static_cast<unsigned>(month > 2 ? month - 3 : month + 9);
  // Days before the month, counted from March: index 1 (April) gives 155 / 5 = 31, index 2 (May)
  // gives 308 / 5 = 61.
  const unsigned day_of_year = (153 * month_index + 2) / 5 + static_cast<unsigned>(day) - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

std::optional<std::int64_t> civil_nanoseconds(const CivilTime& time) {
  const std::int64_t seconds =
      days_from_civil(time.year, time.month, time.day) * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
  std::int64_t nanoseconds = 0;
  if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &nanoseconds) ||
      __builtin_add_overflow(nanoseconds, std::int64_t{time.microsecond} * 1000, &nanoseconds)) {
    return std::nullopt;
  }
  // The smallest value is NumPy's NaT, never a time.
  if (nanoseconds == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return nanoseconds;
}

void append_civil_text(std::string& out, const CivilTime& time) {
  append_digits(out, time.year, 4);
  out.push_back('-');
  append_digits(out, time.month, 2);
  out.push_back('-');
  append_digits(out, time.day, 2);
  if (!time.has_time) return;
  out.push_back(' ');
  append_digits(out, time.hour, 2);
  out.push_back(':');
  append_digits(out, time.minute, 2);
  out.push_back(':');
  append_digits(out, time.second, 2);
  if (time.microsecond == 0) return;
  out.push_back('.');
  append_digits(out, time.microsecond, 6);
}

// The widths hold each field's largest value, such as 999999 microseconds in 20 bits; a field out
// of range would spill into its neighbour. The last bit keeps a date apart from midnight of that
// day.
std::uint64_t civil_key(const CivilTime& time) {
  std::uint64_t key = static_cast<std::uint64_t>(time.year);
  for (const auto& [value, bits] :
       {std::pair{time.month, 4}, std::pair{time.day, 5}, std::pair{time.hour, 5}, std::pair{time.minute, 6},
        std::pair{time.second, 6}, std::pair{time.microsecond, 20}}) {
    key = (key << bits) | static_cast<std::uint64_t>(value);
  }
  return (key << 1) | (time.has_time ? 1U : 0U);
}

std::vector<std::int32_t> utc_offsets(const TableColumn& instants, const TableColumn& wall) {
  if (instants.rows() != wall.rows()) throw std::invalid_argument("the instants and wall times need one length");
  std::vector<std::int32_t> offsets(static_cast<std::size_t>(instants.rows()), 0);
  std::optional<std::int32_t> first;
  bool one_offset = true;
  for (std::int64_t row = 0; row < instants.rows(); ++row) {
    if (!instants.valid(row) || !wall.valid(row)) continue;
    const auto offset = static_cast<std::int32_t>((wall.int64(row) - instants.int64(row)) / 1'000'000'000);
    offsets[static_cast<std::size_t>(row)] = offset;
    if (!first) first = offset;
    one_offset = one_offset && offset == *first;
  }
  // A length of one stands for the whole column, so callers must not index it by row. An empty or
  // wholly missing column gives a single 0.
  if (one_offset) offsets.assign(1, first.value_or(0));
  return offsets;
}

}  // namespace pellar::core::datasets
