#include "common/yaml_document.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "common/errors.hpp"

namespace pellar::common {
namespace {

TEST(YamlDocument, ResolvesPlainScalarsAsASafeLoaderDoes) {
  using Kind = YamlValue::Kind;
  YamlValue root = parse_yaml_document(
      "a: {system: text, user: \"42\"}\n"
      "n: [~, null, , yes, Off, 0x1f, 017, -3, 1_000, 2.5, 1e3, 1.0e+3, .inf, -.Inf, .nan, 99999999999999999999, t]\n");
  ASSERT_EQ(root.kind, Kind::kMapping);
  ASSERT_EQ(root.entries.size(), 2U);
  EXPECT_EQ(root.entries[0].first.text, "a");
  const YamlValue& agent = root.entries[0].second;
  ASSERT_EQ(agent.kind, Kind::kMapping);
  EXPECT_EQ(agent.entries[1].second.kind, Kind::kText);  // quoted: stays a text
  EXPECT_EQ(agent.entries[1].second.text, "42");
  const auto& items = root.entries[1].second.items;
  ASSERT_EQ(items.size(), 17U);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(items[i].kind, Kind::kNull);
  EXPECT_TRUE(items[3].kind == Kind::kBool && items[3].boolean);
  EXPECT_TRUE(items[4].kind == Kind::kBool && !items[4].boolean);
  EXPECT_EQ(items[5].integer, 31);
  EXPECT_EQ(items[6].integer, 15);
  EXPECT_EQ(items[7].integer, -3);
  EXPECT_EQ(items[8].integer, 1000);
  EXPECT_EQ(items[9].number, 2.5);
  EXPECT_EQ(items[10].kind, Kind::kText);  // YAML 1.1 needs a sign in the exponent
  EXPECT_EQ(items[11].number, 1000.0);
  EXPECT_TRUE(std::isinf(items[12].number) && items[12].number > 0);
  EXPECT_TRUE(std::isinf(items[13].number) && items[13].number < 0);
  EXPECT_TRUE(std::isnan(items[14].number));
  EXPECT_TRUE(items[15].kind == Kind::kInt && items[15].big_integer);
  EXPECT_EQ(items[15].text, "99999999999999999999");
  EXPECT_EQ(items[16].kind, Kind::kText);
  EXPECT_EQ(parse_yaml_document("").kind, Kind::kNull);
  EXPECT_THROW(parse_yaml_document("a: ["), common::InvalidArgument);
}

TEST(YamlDocument, RefusesProgramObjectTagsOnlyWhenAsked) {
  const char* document = "a: !!python/object:os.system [ls]\nb: !!str 5\n";
  EXPECT_EQ(parse_yaml_document(document).entries[0].second.kind, YamlValue::Kind::kSequence);
  EXPECT_THROW(parse_yaml_document(document, YamlTags::kRefuse), InvalidArgument);
  EXPECT_THROW(parse_yaml_document("a: !custom 1\n", YamlTags::kRefuse), InvalidArgument);
  const YamlValue plain = parse_yaml_document("a: [1, \"x\", {b: null}]\nc: !!str 5\n", YamlTags::kRefuse);
  EXPECT_EQ(plain.entries[1].second.text, "5");
}

}  // namespace
}  // namespace pellar::common
