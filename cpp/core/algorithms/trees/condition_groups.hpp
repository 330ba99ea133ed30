#pragma once

#include <cstddef>
#include <vector>

namespace pellar::core::algorithms::trees {

// How a backend splits the conditions of a node's candidate sides into jobs: in groups of a
// bounded size, one job each, so that no job grows with the number of candidates (a feature
// of a thousand categories has two thousand sides). The groups cover the conditions in order
// and are as even as the bound allows.

/// At most this many sides are measured in one drift job (their rows, extremes and buckets):
/// past a few dozen date-time sides Spark cannot compile the job's code and runs it far slower.
inline constexpr std::size_t kDriftSidesPerJob = 16;
/// At most this many conditions are counted in one job (one aggregate each): as many
/// aggregates as a drift job's first pass holds.
inline constexpr std::size_t kCountedConditionsPerJob = 4 * kDriftSidesPerJob;
/// At most this many conditions have their rows and right predictions counted in one job (two
/// aggregates each): as many aggregates as a counting job holds.
inline constexpr std::size_t kHitConditionsPerJob = kCountedConditionsPerJob / 2;

/// A node's counting aggregates go to Spark in queries of at most this many, collected side by
/// side: the driver plans the aggregates of one query one after another, and the queries on
/// threads of their own.
inline constexpr std::size_t kSideAggregatesPerQuery = 4;

/// One group: the conditions at positions [begin, end).
struct ConditionGroup {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

/// The groups of `conditions` conditions with at most `per_group` in each (a bound of 0 is
/// taken as 1): as few groups as the bound allows, their sizes differing by one at most, the
/// larger ones first. No conditions: no group.
std::vector<ConditionGroup> condition_groups(std::size_t conditions, std::size_t per_group);

}  // namespace pellar::core::algorithms::trees
