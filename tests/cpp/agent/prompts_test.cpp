#include <gtest/gtest.h>

#include <cmath>

#include "agent/prompts/prompt_store.hpp"
#include "agent/prompts/pydantic_prompt.hpp"
#include "common/errors.hpp"

namespace pellar::agent::prompts {
namespace {

int line_count(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

TEST(PydanticPrompt, HasItsEighteenLinesAndOneMorePerExtraImportLine) {
  std::string none = code_fix_user_prompt("");
  EXPECT_EQ(line_count(none), 18);
  EXPECT_EQ(none.front(), '\n');
  EXPECT_NE(none.find("Imports:\n\n\nDo not reinterpret the metadata; use the summaries exactly as written.\n"),
            std::string::npos);
  std::string one = code_fix_user_prompt("import pandas as pd");
  EXPECT_NE(one.find("Imports:\nThese are the packages imported in my script: import pandas as pd\n\nDo not"),
            std::string::npos);
  EXPECT_EQ(line_count(code_fix_user_prompt("import pandas as pd\nimport numpy as np")), 19);
  EXPECT_TRUE(none.ends_with(
      "Output the corrected Python code snippets and a short explanation explaining why the code was fixed.\n"));
}

TEST(PromptStore, ReadsANamedTextAsASafeLoaderDoes) {
  const char* file = "system_prompt: |\n  Be brief.\n  Be right.\nempty: ''\nnothing:\nnumber: 3\n";
  EXPECT_EQ(prompt_from_yaml(file, "system_prompt"), "Be brief.\nBe right.\n");
  EXPECT_EQ(prompt_from_yaml(file, "empty"), "");
  EXPECT_EQ(prompt_from_yaml(file, "number"), "3");
  EXPECT_THROW(prompt_from_yaml(file, "nothing"), common::Error);
  EXPECT_THROW(prompt_from_yaml(file, "absent"), common::Error);
  EXPECT_THROW(prompt_from_yaml("", "system_prompt"), common::InvalidArgument);
  EXPECT_THROW(prompt_from_yaml("- a\n- b\n", "a"), common::InvalidArgument);
  EXPECT_THROW(prompt_from_yaml("a: [", "a"), common::InvalidArgument);
}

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

}  // namespace
}  // namespace pellar::agent::prompts
