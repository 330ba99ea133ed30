/*
 * Checks the text forms and wrapping rules that checksums and ids are built from. Sums are held in
 * 128 bits and written in decimal or hexadecimal, or reduced to 64 bits, so the cases sit at the
 * limits where a carry or sign could be lost. The remaining tests fix the exact text of ids and
 * vectors and the way column names enter a split checksum.
 */
#include "core/datasets/domain_checksums.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace pellar::core::datasets {
namespace {

TEST(DomainChecksums, WritesUnsignedSumsInDecimalAndHexWithTheCarryBit) {
  EXPECT_EQ(decimal_text(0), "0");
  const Uint128 max = ~Uint128{0};
  EXPECT_EQ(decimal_text(max), "340282366920938463463374607431768211455");
  EXPECT_EQ(hex_of_sum(0, 0), "0");
  EXPECT_EQ(hex_of_sum(0xff, 1), "100");
  // 2^128 - 1 + 2^128 - 1 = 2^129 - 2: 33 digits.
  EXPECT_EQ(hex_of_sum(max, max), "1fffffffffffffffffffffffffffffffe");
  // The sum is 2^128, which wraps to 0 in 128 bits, so the leading 1 has to come from the carry.
  EXPECT_EQ(hex_of_sum(max, 1), "100000000000000000000000000000000");
}

TEST(DomainChecksums, WritesSignedSumsWithTheirSign) {
  // A negative sum is a minus sign and its magnitude, not two's complement digits.
  EXPECT_EQ(signed_hex(-255), "-ff");
  EXPECT_EQ(signed_hex(0), "0");
  EXPECT_EQ(signed_decimal(-42), "-42");
  const Int128 lowest = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(signed_hex(lowest + lowest), "-10000000000000000");  // a 65-bit sum of two hashes
  EXPECT_EQ(signed_decimal(lowest), "-9223372036854775808");
}

TEST(DomainChecksums, WrapsExactSumsToSixtyFourBits) {
  const Int128 top = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(wrap_to_int64(top + 1), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(wrap_to_int64(-5), -5);
  // The magnitude 2^63 does not fit a signed 64-bit integer, so the result is unsigned.
  EXPECT_EQ(magnitude(std::numeric_limits<std::int64_t>::min()), std::uint64_t{1} << 63);
}

TEST(DomainChecksums, IdsTakeAtMostEightCharacters) {
  EXPECT_EQ(prefixed_id("dataset_", "0"), "dataset_0");
  // The sign counts towards the eight characters, leaving seven digits; the prefix does not count.
  EXPECT_EQ(prefixed_id("ts_", "-0123456789"), "ts_-0123456");
}

TEST(DomainChecksums, VectorsAreWrittenInFullWithShortestDigits) {
  std::string text;
  append_vector_text(text, std::vector<double>{0.1, 1.0, 1e-5, -2.5});
  EXPECT_EQ(text, "[0.1, 1.0, 1e-05, -2.5]");
  text.clear();
  // The digits are the shortest for a float. Widened to double first, this value would read
  // 0.10000000149011612.
  append_vector_text(text, std::vector<float>{0.1F});
  EXPECT_EQ(text, "[0.1]");
  text.clear();
  append_vector_text(text, std::vector<std::int64_t>{});
  EXPECT_EQ(text, "[]");
  std::vector<double> long_vector(2000, 0.5);
  // The marked element sits in the middle, where a form shortened with an ellipsis would drop it.
  long_vector[1000] = 0.123456789012345;
  text.clear();
  append_vector_text(text, long_vector);
  EXPECT_NE(text.find("0.123456789012345"), std::string::npos);
}

TEST(DomainChecksums, SparkSplitChecksumsFoldTheNamesInAndWrapAt64Bits) {
  const std::vector<std::string> names{"a", "b"};
  EXPECT_EQ(spark_split_checksum(123, names, false), 0u);
  EXPECT_EQ(spark_split_checksum(0, names, true), names_hash(names));
  // Adding -1 is modular, so the result is the names' hash less one.
  EXPECT_EQ(spark_split_checksum(-1, names, true), names_hash(names) - 1);
  EXPECT_NE(names_hash({"a", "b"}), names_hash({"b", "a"}));
  EXPECT_NE(names_hash({"a|b"}), names_hash({"a", "c"}));
  EXPECT_EQ(hex16(0), "0000000000000000");
  EXPECT_EQ(hex16(~std::uint64_t{0}), "ffffffffffffffff");
  EXPECT_EQ(hex16(std::uint64_t{1} << 63), "8000000000000000");
}

}  // namespace
}  // namespace pellar::core::datasets
