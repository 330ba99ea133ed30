#pragma once

// The chance rule of the fingerprint comparison: a failed check that the difference between two
// random samples of one table explains is passed.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "core/pipelines/fingerprint/py/fingerprint_compare_internal.hpp"

namespace pellar::core::pipelines::fingerprint::py {

/// The group codes of both tables of a grouped comparison: each check is then judged on the
/// rows of the group it names.
struct ComparedGroups {
  const GroupCodes* codes[2] = {nullptr, nullptr};
};

/// Judges each instant statistic (min, max, mean, median) of a feature both of whose sides hold
/// dates or time stamps by its margin taken of the first side's range, not of its nanoseconds
/// since 1970 (a group's check of that group's range). `spans`,
/// `margin_of` and `groups` as for `pass_chance_differences`.
void judge_instants(const std::vector<PreparedFeature>& prepared,
                    const std::vector<std::pair<std::size_t, std::size_t>>& spans, const nb::list& results,
                    const std::function<nb::object(nb::handle)>& margin_of, const ComparedGroups* groups = nullptr);

/// Passes each failed check of `results` that chance explains: the extremes by how many values
/// lie beyond the other side's extreme, the median by the shares beyond it, every other statistic
/// by its margin widened by its sampling error, at 0.05 over the checks compared. `spans` holds
/// each feature's results as [begin, end) in `results`; `margin_of` answers a feature's margin;
/// `groups`, for a grouped comparison, the tables' groups, each check judged within its group.
void pass_chance_differences(const std::vector<PreparedFeature>& prepared,
                             const std::vector<std::pair<std::size_t, std::size_t>>& spans, const nb::list& results,
                             const std::function<nb::object(nb::handle)>& margin_of,
                             const ComparedGroups* groups = nullptr);

}  // namespace pellar::core::pipelines::fingerprint::py
