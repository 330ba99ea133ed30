/*
 * Builds chat histories from short helper entries and checks the index from which
 * budgeted_history_start sends them. The walk goes back from the latest exchange and stops at the
 * first one that no longer fits, so a result equal to the history's size means that nothing is
 * sent.
 */
#include "engine/daemons/request_handlers/chat_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellar::engine::daemons::request_handlers {
namespace {

HistoryEntry user(std::size_t characters) { return {"user", "", characters}; }
HistoryEntry call(std::size_t characters) { return {"tool_call", "final_result", characters}; }
// An answer counts no characters, so the sums in the tables come from the other entries; its tool
// name decides whether it closes the exchange.
HistoryEntry answer(const std::string& tool = "final_result") { return {"tool_return", tool, 0}; }

TEST(ChatHistory, KeepsTheLatestWholeExchangesWithinTheBudget) {
  struct Case {
    const char* name;
    std::vector<HistoryEntry> history;
    std::size_t budget;
    std::size_t start;
  };
  // In the gap case the exchanges cost 2, 20 and 2 tokens: the latest fits in 10, the middle one
  // does not, and the first is left out although 2 + 2 would fit.
  const std::vector<Case> cases = {
      {"empty", {}, 10, 0},
      {"all fit", {user(8), call(8), answer(), user(8), call(8), answer()}, 10, 0},
      {"only the latest fits", {user(40), call(0), answer(), user(8), call(8), answer()}, 10, 3},
      // 40 characters are 10 tokens: an exchange that fills the budget exactly is sent.
      {"an exchange at the budget fits", {user(39), call(1), answer()}, 10, 0},
      {"an exchange beyond the budget", {user(44), call(0), answer()}, 10, 3},
      {"a gap stops the walk back", {user(8), answer(), user(80), answer(), user(8), answer()}, 10, 4},
      // A user prompt after the return of another tool continues its exchange.
      {"a prompt after another tool", {user(8), call(8), answer("search"), user(8), call(8), answer()}, 10, 0},
      {"a prompt after another tool, beyond", {user(8), call(8), answer("search"), user(8), call(8), answer()}, 7, 6},
      {"without an opening prompt nothing is sent", {{"assistant", "", 4}, user(4), answer()}, 10, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(budgeted_history_start(c.history, c.budget), c.start) << c.name;
}

TEST(ChatHistory, TheDefaultBudget) {
  const std::size_t characters = kHistoryTokenBudget * kCharactersPerToken;
  // The latest exchange is one token over, so the start is the history's size, 4, even though the
  // older one would fit by itself.
  EXPECT_EQ(budgeted_history_start({user(characters), answer(), user(characters + kCharactersPerToken), answer()}), 4u);
  EXPECT_EQ(budgeted_history_start({user(4), answer(), user(characters - 4), answer()}), 0u);
}

}  // namespace
}  // namespace pellar::engine::daemons::request_handlers
