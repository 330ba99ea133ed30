#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellar::engine::rca::data_diff {

// The rules that turn a chain's raw differences into decisions: which metric a difference
// is, what its decision says, and which values of a difference pass their threshold.

enum class DiffMetric { kMoments, kMi, kCorr, kCorrDet, kCorrAvg, kCv, kTargetCorr, kOther };

/// The metric a difference is recorded under ("moments", "mi", "corr", ...).
DiffMetric diff_metric(std::string_view name);

/// The message of one metric's decision: "Metric <name> not evaluated" when it could not
/// be evaluated, the metric's own finding when it triggered, "OK" otherwise.
std::string decision_message(DiffMetric metric, std::string_view name, bool evaluated, bool triggered);

/// The positions of the values whose size is over `threshold` (NaN never is).
std::vector<std::size_t> beyond_threshold(std::span<const double> values, double threshold);

/// The (row, column) cells above the diagonal of a row-major `rows` by `columns` matrix whose
/// size is over `threshold`, row after row.
std::vector<std::pair<std::size_t, std::size_t>> upper_cells_beyond(std::span<const double> matrix, std::size_t rows,
                                                                    std::size_t columns, double threshold);

}  // namespace pellar::engine::rca::data_diff
