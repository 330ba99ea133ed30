/*
 * Produces the candidate settings to be scored, chooses among their predictions and selects the
 * history columns to train on. Both grid builders take their values from draw_parameters and lay
 * them out column-wise, so position k across parameters, num_samples and num_features describes
 * one candidate. The index from fastest_predicted therefore reads directly into a grid whose
 * predictions kept that order.
 */
#include "engine/anomaly_detection/detectors/candidate_grid.hpp"

#include <algorithm>
#include <cmath>

namespace pellar::engine::anomaly_detection::detectors {

bool is_whole_parameter(const std::string& name) { return name == "lam" || name == "mu"; }

CandidateGrid pair_grid(common::Pcg64& generator, const std::vector<ParameterBound>& bounds, std::int64_t rows,
                        std::int64_t columns, double row_fraction, double column_fraction, std::int64_t count) {
  CandidateGrid grid;
  grid.parameters = draw_parameters(generator, bounds, count);
  // A negative count becomes zero here just as it does in draw_parameters, which keeps the two
  // count lists as long as the parameter columns.
  const auto n = static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
  grid.num_samples.assign(n, row_fraction * static_cast<double>(rows));
  grid.num_features.assign(n, column_fraction * static_cast<double>(columns));
  return grid;
}

CandidateGrid pairs_grid(const std::vector<ParameterBound>& bounds, std::uint64_t seed, std::int64_t rows,
                         std::int64_t columns, const std::vector<double>& fractions, std::int64_t per_pair) {
  common::Pcg64 generator(seed);
  const std::vector<std::vector<double>> drawn = draw_parameters(generator, bounds, per_pair);
  const std::size_t pairs = fractions.size() * fractions.size();
  CandidateGrid grid;
  for (const std::vector<double>& values : drawn) {
    std::vector<double> column;
    column.reserve(pairs * values.size());
    // The block of draws is repeated once per pair: with 2 fractions and per_pair 3 a column holds
    // 4 x 3 = 12 values, and candidate k belongs to pair k / 3. The loops below must fill the
    // counts in the same block order.
    for (std::size_t p = 0; p < pairs; ++p) column.insert(column.end(), values.begin(), values.end());
    grid.parameters.push_back(std::move(column));
  }
  const auto n = static_cast<std::size_t>(std::max<std::int64_t>(per_pair, 0));
  for (double row_fraction : fractions) {
    for (double column_fraction : fractions) {
      grid.num_samples.insert(grid.num_samples.end(), n, row_fraction * static_cast<double>(rows));
      grid.num_features.insert(grid.num_features.end(), n, column_fraction * static_cast<double>(columns));
    }
  }
  return grid;
}

std::vector<double> descending_fractions(int count) {
  std::vector<double> fractions;
  // Rounding to one decimal removes the binary error of 0.1 * i, so i = 3 gives 7 / 10. A count of
  // 10 ends at 0.1; an eleventh step would give 0.
  for (int i = 0; i < count; ++i) fractions.push_back(std::round((1.0 - 0.1 * i) * 10.0) / 10.0);
  return fractions;
}

std::int64_t fastest_predicted(const std::vector<double>& predicted) {
  std::int64_t chosen = -1;
  for (std::size_t k = 0; k < predicted.size(); ++k) {
    // A NaN that became the choice would stay chosen, since no later value compares less than it.
    if (std::isnan(predicted[k])) continue;
    if (chosen < 0 || predicted[k] < predicted[static_cast<std::size_t>(chosen)]) chosen = static_cast<std::int64_t>(k);
  }
  return chosen;
}

const std::vector<std::string>& history_columns() {
  static const std::vector<std::string> columns = {
      "lam", "mu", "k", "c_r", "c_a", "max_iters", "num_samples", "num_features", "execution_time", "num_expectations"};
  return columns;
}

std::vector<std::size_t> training_columns(const std::vector<std::optional<std::string>>& columns,
                                          const std::vector<std::string>& dropped) {
  // The first 8 names are the features and the rest are targets, so this offset must change along
  // with the list.
  const auto features_end = history_columns().begin() + 8;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i] || std::find(dropped.begin(), dropped.end(), *columns[i]) != dropped.end()) continue;
    if (std::find(history_columns().begin(), features_end, *columns[i]) != features_end) kept.push_back(i);
  }
  return kept;
}

}  // namespace pellar::engine::anomaly_detection::detectors
