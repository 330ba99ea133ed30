#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pellar::engine::daemons::request_handlers {

// The part of a conversation's history sent with its next run: the latest whole exchanges
// within a budget of tokens, so that a long conversation still fits the model's context.
// The stored history keeps every message.

/// What the budget reads of one stored message.
struct HistoryEntry {
  std::string kind;            // "user", "assistant", "tool_call" or "tool_return"
  std::string tool_name;       // read for a tool's return only
  std::size_t characters = 0;  // of its content and its arguments
};

/// The token budget of the history sent, with tokens counted as four characters each.
inline constexpr std::size_t kHistoryTokenBudget = 50000;
inline constexpr std::size_t kCharactersPerToken = 4;

/// The index of the first message sent: an exchange begins at a user prompt that opens a
/// conversation turn (the first message, or one that follows the return of the output
/// call), and exchanges are taken from the latest back while their tokens fit the budget.
/// The size of the history when not even the latest exchange fits.
std::size_t budgeted_history_start(const std::vector<HistoryEntry>& history,
                                   std::size_t token_budget = kHistoryTokenBudget);

}  // namespace pellar::engine::daemons::request_handlers
