#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/datasets/model_features.hpp"
#include "core/datasets/table.hpp"

namespace pellar::core::metrics {

// The neighbourhood consistency of many subsets of one frame's rows (the sides of a tree's
// candidate splits), each worked out as the metric works it out when it is given only those
// rows: the rows' features prepared on their own (the means, present values and codes of
// these rows), scaled on their own and searched for their own neighbours. The frame is read
// once; the subsets are scored on worker threads.

class SideConsistency {
 public:
  /// Rows given as a row-major float matrix of `columns` columns, read as they are.
  static SideConsistency of_numbers(std::vector<double> values, std::size_t columns, std::vector<double> predictions,
                                    std::size_t k);
  /// Rows given as a table, each subset's features prepared from its own rows.
  static SideConsistency of_table(std::shared_ptr<const datasets::Table> table, std::vector<double> predictions,
                                  std::size_t k);

  std::size_t rows() const { return predictions_.size(); }

  /// Scores each subset by the difference between its two groups instead (the value of
  /// its privileged rows minus that of its unprivileged rows), each row's groups flagged.
  void set_groups(std::vector<std::uint8_t> privileged, std::vector<std::uint8_t> unprivileged);

  /// The value of the rows `rows` (frame positions, ascending): NaN for fewer than `k` rows
  /// or no feature with a value; InvalidArgument for an infinite value or a gap.
  double value(std::span<const std::int64_t> rows) const;

  /// The score of a subset: its `value`, or the difference of its groups' values.
  double score(std::span<const std::int64_t> rows) const;

  /// `score` of each subset, on worker threads; the first failure is thrown.
  std::vector<double> scores(std::span<const std::vector<std::int64_t>> subsets) const;
  /// `score` of the `count` subsets that `subset(i)` lists, each listed on the thread that
  /// scores it (so that only the subsets being scored are held at once).
  std::vector<double> scores(std::size_t count,
                             const std::function<std::vector<std::int64_t>(std::size_t)>& subset) const;

 private:
  SideConsistency() = default;
  std::vector<double> numbers_;
  std::size_t columns_ = 0;
  std::shared_ptr<const datasets::Table> table_;
  std::shared_ptr<const datasets::RowsFeatures> features_;  // over `table_`
  std::vector<double> predictions_;
  std::vector<std::uint8_t> privileged_;
  std::vector<std::uint8_t> unprivileged_;
  bool grouped_ = false;
  std::size_t k_ = 0;
};

}  // namespace pellar::core::metrics
