/*
 * Finds where turns open in one forward pass, then walks those openings backwards, adding whole
 * exchanges until one does not fit.
 */
#include "engine/daemons/request_handlers/chat_history.hpp"

namespace pellar::engine::daemons::request_handlers {

std::size_t budgeted_history_start(const std::vector<HistoryEntry>& history, std::size_t token_budget) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (history[i].kind != "user") continue;
    if (i == 0 || (history[i - 1].kind == "tool_return" && history[i - 1].tool_name == "final_result")) {
      starts.push_back(i);
    }
  }
  std::size_t keep_from = history.size();
  std::size_t used = 0;
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    std::size_t characters = 0;
    for (std::size_t i = *it; i < keep_from; ++i) characters += history[i].characters;
    // Rounded down per exchange: two of 7 characters count as 1 + 1 tokens, not 3.
    const std::size_t tokens = characters / kCharactersPerToken;
    // Stopping here, rather than skipping to a smaller older exchange, keeps the sent history
    // contiguous.
    if (used + tokens > token_budget) break;
    used += tokens;
    keep_from = *it;
  }
  return keep_from;
}

}  // namespace pellar::engine::daemons::request_handlers
