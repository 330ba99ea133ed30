#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

// Calendar dates and wall-clock times as a Python `datetime.date` or naive
// `datetime.datetime` holds them, turned into the two forms the tables use: the text its
// `str()` writes (the row checksums hash it) and nanoseconds since 1970 (the date-time
// columns compare them).

/// The fields of a date (`has_time` false) or of a naive date and time.
struct CivilTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  bool has_time = false;
};

/// Days from 1970-01-01 to the date (proleptic Gregorian, negative before 1970).
std::int64_t days_from_civil(int year, int month, int day);

/// Nanoseconds since 1970-01-01 00:00, or nothing outside what 64 bits of nanoseconds hold
/// (years 1677 to 2262), where a NumPy datetime64[ns] has no value for it either.
std::optional<std::int64_t> civil_nanoseconds(const CivilTime& time);

/// Appends what Python's `str()` writes: "YYYY-MM-DD" for a date, "YYYY-MM-DD HH:MM:SS"
/// for a date and time, followed by ".ffffff" when its microseconds are not zero.
void append_civil_text(std::string& out, const CivilTime& time);

/// The fields packed into one number: equal for equal fields (and so equal texts), distinct
/// otherwise, for telling repeated dates apart without writing their texts.
std::uint64_t civil_key(const CivilTime& time);

/// Each row's offset east of UTC in seconds, from a zoned column's UTC `instants` and the
/// local `wall` times of the same cells (date-time columns of one length; a missing cell
/// takes 0). A single offset when every present cell has the same one.
std::vector<std::int32_t> utc_offsets(const TableColumn& instants, const TableColumn& wall);

}  // namespace pellar::core::datasets
