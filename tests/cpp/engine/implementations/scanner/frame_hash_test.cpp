/*
 * Fixes the hash function and the position texts, where one changed character would give a
 * different hash.
 */
#include "engine/implementations/scanner/frame_hash.hpp"

#include <gtest/gtest.h>

namespace pellar::engine::implementations::scanner {
namespace {

TEST(FrameHash, Xxh64OfThePartsAsSixteenHexDigits) {
  // Reference values of XXH64 with seed 0.
  EXPECT_EQ(xxh64_hex({}, 0), "ef46db3751d8e999");
  EXPECT_EQ(xxh64_hex({"abc"}, 0), "44bc2cf5ad770999");
  // The parts hash as their concatenation.
  EXPECT_EQ(xxh64_hex({"a", "", "bc"}, 0), xxh64_hex({"abc"}, 0));
  // The seed is part of the result, so hashes made with different seeds cannot be compared.
  EXPECT_NE(xxh64_hex({"abc"}, 1), xxh64_hex({"abc"}, 0));
}

TEST(FrameHash, PositionTexts) {
  EXPECT_EQ(frame_hash_suffix(12, 40, 140000000000), "12, 40, 140000000000)");
  EXPECT_EQ(frame_hash_suffix(-1, 0, 0), "-1, 0, 0)");
  EXPECT_EQ(profile_line_text(7), "7");
  // A line of -1 turns into Python's None here, whereas frame_hash_suffix() writes -1 as a number.
  EXPECT_EQ(profile_line_text(-1), "None");
  EXPECT_EQ(profile_hash_end(18), "18)");
}

}  // namespace
}  // namespace pellar::engine::implementations::scanner
