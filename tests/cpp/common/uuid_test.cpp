#include "common/uuid.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace pellar::common {
namespace {

TEST(Uuid4Test, IdsAreVersionFourInCanonicalText) {
  auto canonical = [](const std::string& text) {
    if (text.size() != 36 || text[14] != '4' || std::string("89ab").find(text[19]) == std::string::npos) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
      if (hyphen != (text[i] == '-')) return false;
      if (!hyphen && std::string("0123456789abcdef").find(text[i]) == std::string::npos) return false;
    }
    return true;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string text = uuid_text(random_uuid4());
    EXPECT_TRUE(canonical(text)) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid4Test, TextOfKnownBytes) {
  UuidBytes bytes{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef, 0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  EXPECT_EQ(uuid_text(bytes), "12345678-9abc-4def-8001-020304050607");
}

TEST(ParseUuidTest, ReadsTheFormsPythonsUuidReads) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
  };
  const Case cases[] = {
      {"12345678-9abc-4def-8001-020304050607", "12345678-9abc-4def-8001-020304050607"},
      {"{12345678-9ABC-4DEF-8001-020304050607}", "12345678-9abc-4def-8001-020304050607"},
      {"urn:uuid:12345678-9abc-4def-8001-020304050607", "12345678-9abc-4def-8001-020304050607"},
      {"123456789abc4def8001020304050607", "12345678-9abc-4def-8001-020304050607"},
      {"0x3456789abc4def8001020304050607", "00345678-9abc-4def-8001-020304050607"},
      {"  3456789abc4def8001020304050607", "00345678-9abc-4def-8001-020304050607"},
      {"+23456789abc4def8001020304050607", "02345678-9abc-4def-8001-020304050607"},
      {"0x_456789abc4def8001020304050607", "00045678-9abc-4def-8001-020304050607"},
      {"1_3456789abc4def8001020304050607", "01345678-9abc-4def-8001-020304050607"},
      {"-1000000000000000000000000000000", nullptr},
      {"_23456789abc4def8001020304050607", nullptr},
      {"1__456789abc4def8001020304050607", nullptr},
      {"123456789abc4def800102030405060_", nullptr},
      {"12345678-9abc-4def-8001-02030405060", nullptr},
      {"12345678-9abc-4def-8001-0203040506070", nullptr},
      {"g2345678-9abc-4def-8001-020304050607", nullptr},
      {"nope", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<UuidBytes> parsed = parse_uuid(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    } else {
      ASSERT_TRUE(parsed.has_value()) << c.text;
      EXPECT_EQ(uuid_text(*parsed), c.canonical) << c.text;
    }
  }
}

}  // namespace
}  // namespace pellar::common
