/*
 * Checks the sum of MD5 digests over a group of texts, computed several texts at a time, against
 * known digests and against a version that hashes them one by one. The default path and the AVX2
 * path must both give the same number for each length and grouping tried.
 */
#include "core/datasets/md5_lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/datasets/row_checksum.hpp"

namespace pellar::core::datasets {
namespace {

TEST(Md5Lanes, KnownDigests) {
  const std::vector<std::string> cases = {
      "", "abc", "message digest", "12345678901234567890123456789012345678901234567890123456789012345678901234567890"};
  const char* expected[] = {"d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72",
                            "f96b697d7cb7938d525a2f31aaf161d0", "57edf4a22be3c955ac49da2e2107b67a"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A group of one text sums to that text's own digest, which is what lets the sum be compared
    // with published values.
    EXPECT_EQ(to_hex(md5_sum(std::span<const std::string>(&cases[i], 1))), expected[i]) << cases[i];
  }
}

// Every length around the block and padding edges, in groups that do not fill the lanes.
TEST(Md5Lanes, SumMatchesTheCryptoLibraryOnEveryLengthAndGroupSize) {
  // The fixed seed keeps the bytes the same from run to run.
  std::mt19937_64 random(11);
  std::vector<std::string> texts;
  for (std::size_t length = 0; length <= 300; ++length) {
    std::string text(length, '\0');
    for (char& c : text) c = static_cast<char>(random() & 0xff);
    texts.push_back(std::move(text));
  }
  // Shuffling puts texts of different block counts side by side, so lanes in one group finish at
  // different times.
  std::shuffle(texts.begin(), texts.end(), random);
  // AVX2 registers hold eight 32-bit words, hence sizes just below, at and above eight.
  for (std::size_t group : {1U, 3U, 7U, 8U, 9U, 64U}) {
    for (std::size_t first = 0; first < texts.size(); first += group) {
      const std::span<const std::string> part(texts.data() + first, std::min(group, texts.size() - first));
      ASSERT_EQ(md5_sum(part), md5_sum_one_by_one(part)) << "group " << group << " at " << first;
      ASSERT_EQ(md5_sum_on_avx2_lanes(part), md5_sum_one_by_one(part)) << "group " << group << " at " << first;
    }
  }
  for (const std::string& text : texts) {
    ASSERT_EQ(md5_sum(std::span<const std::string>(&text, 1)), md5_number(text)) << text.size();
  }
}

TEST(Md5Lanes, LongTextsBesideShortOnes) {
  // MD5 padding needs at least nine bytes: 55 still fits one 64-byte block and 56 takes two, just
  // as 119 fits two and 120 takes three. The 5000-byte text runs for 79 blocks beside an empty one
  // of a single block.
  std::vector<std::string> texts = {std::string(5000, 'x'), "",
                                    std::string(1999, '|'), "a",
                                    std::string(64, 'z'),   std::string(55, 'q'),
                                    std::string(56, 'r'),   std::string(119, 's'),
                                    std::string(120, 't')};
  EXPECT_EQ(md5_sum(texts), md5_sum_one_by_one(texts));
  EXPECT_EQ(md5_sum_on_avx2_lanes(texts), md5_sum_one_by_one(texts));
  EXPECT_EQ(md5_sum({}), 0U);
}

}  // namespace
}  // namespace pellar::core::datasets
