#pragma once

#include <cstdint>

namespace pellar::core::pipelines {

// A pipeline keeps at most its storage limit of issues; issues found beyond it are only
// counted in their aggregate.

/// How many more issues a pipeline keeps that holds `held` of at most `limit` (never below 0).
std::int64_t issue_room(std::int64_t limit, std::int64_t held);

/// Of `found` issues, how many are made while there is `room`, and how many are only counted.
struct IssueShare {
  std::int64_t made = 0;
  std::int64_t counted = 0;
};

IssueShare share_issues(std::int64_t found, std::int64_t room);

}  // namespace pellar::core::pipelines
