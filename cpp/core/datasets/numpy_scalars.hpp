#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

namespace pellar::core::datasets {

// Scalars of NumPy storages that have no C++ counterpart, read as the columns compare them.

/// An IEEE half-precision value (float16 bits) as its double.
inline double half_to_double(std::uint16_t bits) {
  const int sign = bits >> 15;
  const int exponent = (bits >> 10) & 0x1f;
  const int mantissa = bits & 0x3ff;
  double value;
  if (exponent == 0) {
    value = std::ldexp(static_cast<double>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa == 0 ? INFINITY : NAN;
  } else {
    value = std::ldexp(static_cast<double>(mantissa | 0x400), exponent - 25);
  }
  return sign ? -value : value;
}

/// Nanoseconds in one unit of a datetime64/timedelta64 storage ("ns" ... "D"); 0 for another.
inline std::int64_t nanoseconds_per_unit(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  if (unit == "D") return 86'400'000'000'000;
  return 0;
}

}  // namespace pellar::core::datasets
