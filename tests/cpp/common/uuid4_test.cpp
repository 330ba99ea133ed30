#include "common/uuid4.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace pellar::common {
namespace {

TEST(Uuid4Test, IdsAreVersionFourInCanonicalText) {
  const std::regex canonical("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string text = uuid_text(random_uuid4());
    EXPECT_TRUE(std::regex_match(text, canonical)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid4Test, TextOfKnownBytes) {
  UuidBytes bytes{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  EXPECT_EQ(uuid_text(bytes), "12345678-9abc-4def-8001-020304050607");
}

}  // namespace
}  // namespace pellar::common
