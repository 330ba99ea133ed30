#include "engine/daemons/request_handlers/chat_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pellar::engine::daemons::request_handlers {
namespace {

TEST(ChatText, FenceIsLongerThanAnyRunOfBackticks) {
  struct Case {
    std::string text;
    std::string fence;
  };
  const Case cases[] = {{"", "```"},
                        {"x = 1", "```"},
                        {"a `b` c", "```"},
                        {"```python\nx\n```", "````"},
                        {"`` then ````` then `", "``````"}};
  for (const Case& c : cases) EXPECT_EQ(code_fence(c.text), c.fence) << c.text;
}

TEST(ChatText, ComparisonFencesEachSideOnItsOwn) {
  EXPECT_EQ(code_comparison("a = 1", "s = '```'"),
            "## Code Comparison\n### Original Code\n\n```python\na = 1\n```\n\n"
            "### Fixed Code\n\n````python\ns = '```'\n````\n");
}

TEST(ChatText, AgentResultSchemaRequiresOnlyTheMessage) {
  const nlohmann::ordered_json schema = agent_result_schema();
  EXPECT_EQ(schema["title"], "AgentResult");
  EXPECT_EQ(schema["required"], nlohmann::ordered_json::array({"message"}));
  const auto& changes = schema["properties"]["suggested_changes"];
  EXPECT_TRUE(changes["default"].is_null());
  EXPECT_EQ(changes["anyOf"][0]["items"]["required"],
            nlohmann::ordered_json::array({"description", "old_code", "new_code"}));
  EXPECT_EQ(changes["anyOf"][1]["type"], "null");
  EXPECT_EQ(schema["properties"]["options"]["anyOf"][0]["items"]["title"], "ChatOption");
}

}  // namespace
}  // namespace pellar::engine::daemons::request_handlers
