/*
 * Scores subsets of one frame's rows by how far each prediction agrees with those of its nearest
 * rows in the same subset. A factory stores either a plain matrix or a table with its shared
 * preparation; `value` then gathers a subset's features and predictions into arrays of its own for
 * `standardised_consistency`. `set_groups` turns `score` into a difference of two such values, so
 * it must run before scoring starts: scoring only reads the members, which lets the worker threads
 * share them without a lock.
 */
#include "core/metrics/neighbour_sides.hpp"

#include <limits>
#include <utility>

#include "common/errors.hpp"
#include "common/parallel.hpp"
#include "core/datasets/model_features.hpp"
#include "core/metrics/nearest_neighbours.hpp"

namespace pellar::core::metrics {

SideConsistency SideConsistency::of_numbers(std::vector<double> values, std::size_t columns,
                                            std::vector<double> predictions, std::size_t k) {
  // With 3 columns, 5 predictions need 15 values. `value` relies on this: it checks a row against
  // the predictions alone before indexing the matrix with it.
  if (values.size() != predictions.size() * columns) {
    throw common::InvalidArgument("the matrix does not hold one row of features per prediction");
  }
  SideConsistency out;
  out.numbers_ = std::move(values);
  out.columns_ = columns;
  out.predictions_ = std::move(predictions);
  out.k_ = k;
  return out;
}

SideConsistency SideConsistency::of_table(std::shared_ptr<const datasets::Table> table, std::vector<double> predictions,
                                          std::size_t k) {
  if (!table || table->rows() != static_cast<std::int64_t>(predictions.size())) {
    throw common::InvalidArgument("the table does not hold one row of features per prediction");
  }
  SideConsistency out;
  // Moved in first, since `table` is empty after the move and the preparation has to read the
  // table through its new owner.
  out.table_ = std::move(table);
  // What the sides' preparations share, worked out once for all of them.
  out.features_ = std::make_shared<const datasets::RowsFeatures>(*out.table_);
  out.predictions_ = std::move(predictions);
  out.k_ = k;
  return out;
}

double SideConsistency::value(std::span<const std::int64_t> rows) const {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::size_t count = rows.size();
  // Checked before the count, so a row outside the frame throws even in a subset too small to have
  // a value.
  for (const std::int64_t row : rows) {
    if (row < 0 || static_cast<std::size_t>(row) >= predictions_.size()) {
      throw common::InvalidArgument("a side names a row outside the frame");
    }
  }
  if (count < k_) return kNaN;
  std::vector<double> values;
  std::size_t columns = columns_;
  if (table_) {
    datasets::FeatureMatrix prepared = features_->at(rows);
    columns = prepared.width();
    values = std::move(prepared.values);
  } else {
    values.resize(count * columns);
    for (std::size_t i = 0; i < count; ++i) {
      // With 3 columns, frame row 4 starts at 12; listed second in the subset, it lands at 3.
      const auto from = static_cast<std::size_t>(rows[i]) * columns;
      for (std::size_t c = 0; c < columns; ++c) values[i * columns + c] = numbers_[from + c];
    }
  }
  if (columns == 0) return kNaN;
  std::vector<double> predictions(count);
  for (std::size_t i = 0; i < count; ++i) predictions[i] = predictions_[static_cast<std::size_t>(rows[i])];
  return standardised_consistency(values, count, columns, predictions, k_);
}

void SideConsistency::set_groups(std::vector<std::uint8_t> privileged, std::vector<std::uint8_t> unprivileged) {
  if (privileged.size() != predictions_.size() || unprivileged.size() != predictions_.size()) {
    throw common::InvalidArgument("the groups do not flag every row of the frame");
  }
  privileged_ = std::move(privileged);
  unprivileged_ = std::move(unprivileged);
  grouped_ = true;
}

double SideConsistency::score(std::span<const std::int64_t> rows) const {
  if (!grouped_) return value(rows);
  // A group of fewer than `k_` rows has the value NaN, which the subtraction passes on: with `k_`
  // 10, 40 privileged and 9 unprivileged rows score NaN. A row flagged in both groups counts in
  // both.
  auto group = [&](const std::vector<std::uint8_t>& flags) {
    std::vector<std::int64_t> members;
    for (const std::int64_t row : rows) {
      if (row >= 0 && static_cast<std::size_t>(row) < flags.size() && flags[static_cast<std::size_t>(row)] != 0)
        members.push_back(row);
    }
    return members;
  };
  // The privileged group first, as the difference measures them.
  const double privileged = value(group(privileged_));
  const double unprivileged = value(group(unprivileged_));
  return privileged - unprivileged;
}

std::vector<double> SideConsistency::scores(std::span<const std::vector<std::int64_t>> subsets) const {
  return scores(subsets.size(), [&](std::size_t s) { return subsets[s]; });
}

std::vector<double> SideConsistency::scores(std::size_t count,
                                            const std::function<std::vector<std::int64_t>(std::size_t)>& subset) const {
  std::vector<double> out(count);
  common::parallel_blocks(count, 1, [&](std::size_t begin, std::size_t end) {
    // Each index writes only its own slot of `out`, so results keep the subsets' order whichever
    // thread finishes first. `subset` may be called from several threads at once.
    for (std::size_t s = begin; s < end; ++s) out[s] = score(subset(s));
  });
  return out;
}

}  // namespace pellar::core::metrics
