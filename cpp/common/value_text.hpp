#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pellar::common {

// The texts that rows are hashed from: the host interpreter's text forms of numbers and
// timestamps, written natively so that whole columns can be formatted without it.

/// Appends the shortest text that reads back as `value`, laid out as the interpreter's
/// float repr: positional for decimal exponents -4..15 (always with a fractional digit),
/// scientific otherwise ("1e-05", "1e+16"); "nan", "inf", "-inf", "-0.0".
void append_float_text(std::string& out, double value);

/// The same text written at `out`, which has room for `kFloatTextSize` characters (the text
/// itself is at most 24; the writer copies in fixed runs past it); returns its end.
inline constexpr int kFloatTextSize = 48;
char* write_float_text(char* out, double value);

/// The same for a single-precision value: its own shortest digits ("0.1" for 0.1f).
void append_float32_text(std::string& out, float value);

/// Appends the decimal digits of a signed or unsigned integer.
void append_int_text(std::string& out, std::int64_t value);
void append_uint_text(std::string& out, std::uint64_t value);

/// Appends "True" or "False".
void append_bool_text(std::string& out, bool value);

/// Appends a naive timestamp given as nanoseconds since 1970-01-01 00:00:00:
/// "YYYY-MM-DD HH:MM:SS", then ".ffffff" for whole microseconds or ".fffffffff" for
/// nanoseconds when the sub-second part is not zero.
void append_timestamp_text(std::string& out, std::int64_t nanoseconds);

/// The text of a timestamp stored as `count` units of `nanoseconds_per_unit` (1 for
/// nanoseconds, 1000 for microseconds, ...), which may lie outside the nanosecond range.
void append_timestamp_text(std::string& out, std::int64_t count, std::int64_t nanoseconds_per_unit);

/// Appends `value` in fixed-point notation with `decimals` digits after the point, correctly
/// rounded, as the interpreter's ".2f" and ".3f" formats write it ("nan" for any NaN, "inf",
/// "-inf").
void append_fixed_text(std::string& out, double value, int decimals);

/// The same as a new text.
std::string fixed_text(double value, int decimals);

/// The interpreter's repr of a float as a new text.
std::string float_text(double value);

/// A list of floats as the interpreter writes it: "[1.0, 2.5]".
std::string float_list_text(std::span<const double> values);

/// `value` rounded to two decimals (correctly, half to even on the exact binary value).
double round_to_two_decimals(double value);

}  // namespace pellar::common
