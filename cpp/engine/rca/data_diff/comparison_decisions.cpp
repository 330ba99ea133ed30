/*
 * Looks metrics up by their recorded name in one fixed table, words their decisions from the same
 * table, and scans raw differences for values whose size passes a threshold. Because the name
 * lookup and the messages share that table, a row added there serves both. The two scans share one
 * strict test that is false for NaN, so an undefined difference is never reported as a finding.
 */
#include "engine/rca/data_diff/comparison_decisions.hpp"

#include <cmath>

namespace pellar::engine::rca::data_diff {
namespace {

struct MetricName {
  std::string_view name;
  DiffMetric metric;
  const char* finding;
};

constexpr MetricName kMetrics[] = {
    {"moments", DiffMetric::kMoments, "Significant difference in moments"},
    {"mi", DiffMetric::kMi, "Significant difference in MI"},
    {"corr", DiffMetric::kCorr, "Significant difference in correlation"},
    {"corr_det", DiffMetric::kCorrDet, "Significant difference in correlation determinant"},
    {"corr_avg", DiffMetric::kCorrAvg, "Significant average difference in correlation"},
    {"cv", DiffMetric::kCv, "Significant difference in CV"},
    {"target_corr", DiffMetric::kTargetCorr, "Significant change in target-feature correlation"},
};

// A value equal to the threshold does not pass; with a threshold of 0.2, -0.3 passes because only
// its size counts.
bool beyond(double value, double threshold) { return !std::isnan(value) && std::fabs(value) > threshold; }

}  // namespace

DiffMetric diff_metric(std::string_view name) {
  for (const MetricName& known : kMetrics) {
    if (known.name == name) return known.metric;
  }
  return DiffMetric::kOther;
}

std::string decision_message(DiffMetric metric, std::string_view name, bool evaluated, bool triggered) {
  if (!evaluated) return "Metric " + std::string(name) + " not evaluated";
  if (!triggered) return "OK";
  for (const MetricName& known : kMetrics) {
    if (known.metric == metric) return known.finding;
  }
  // Reached for kOther, which has no row in the table.
  return "OK";
}

std::vector<std::size_t> beyond_threshold(std::span<const double> values, double threshold) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (beyond(values[i], threshold)) out.push_back(i);
  }
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> upper_cells_beyond(std::span<const double> matrix, std::size_t rows,
                                                                    std::size_t columns, double threshold) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < rows; ++i) {
    // Starting at i + 1 leaves out the diagonal and the mirrored half: a 3 by 3 matrix is read at
    // positions 1, 2 and 5.
    for (std::size_t j = i + 1; j < columns; ++j) {
      if (beyond(matrix[i * columns + j], threshold)) out.emplace_back(i, j);
    }
  }
  return out;
}

}  // namespace pellar::engine::rca::data_diff
