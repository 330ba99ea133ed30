#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/datasets/table.hpp"
#include "core/pipelines/bias_statistics.hpp"

namespace pellar::core::pipelines {

// The feature columns of the split the bias-analysis steps segment, read once from the
// split's table: numbers for the numeric columns, category codes for the others (codes of a
// numeric column are made on first use; a date-time column also keeps its instants), and the
// row flags of outcomes and groups.

class SplitColumns {
 public:
  SplitColumns() = default;
  /// Reads every column of `table`, in parallel.
  explicit SplitColumns(const datasets::Table& table);

  std::size_t size() const { return numbers_.size(); }
  bool numeric(std::size_t feature) const { return numeric_[feature] != 0; }
  std::span<const double> numbers(std::size_t feature) const { return numbers_[feature]; }
  /// The feature's category codes, made once.
  void ensure_codes(std::size_t feature);
  MeasureVariable variable(std::size_t feature) const;
  /// Whether the column holds date-times.
  bool date_time(std::size_t feature) const { return date_time_[feature] != 0; }
  /// The variable an association measure reads: a date-time column as the numbers of its
  /// instants (nanoseconds since 1970, NaN where missing), since its distinct dates are no
  /// categories to compare; any other column as `variable`.
  MeasureVariable measured_variable(std::size_t feature) const;
  /// Takes the instants of a date-time column for the feature (a column of date objects,
  /// which the split's table holds as categories, read as date-times by the caller).
  void read_instants(std::size_t feature, const datasets::TableColumn& date_times);

 private:
  std::vector<std::vector<double>> numbers_, instants_;
  std::vector<std::vector<std::int64_t>> codes_;
  std::vector<std::int64_t> code_counts_;
  std::vector<char> numeric_, coded_, date_time_;
};

/// Codes of a column's values in order of first appearance (as of their texts): a
/// categorical column's own codes already are; date-times are told apart by their value.
/// The number of codes.
std::int64_t code_values(const datasets::TableColumn& column, std::vector<std::int64_t>& codes);

/// Sets `bit` in the flag of every row whose mask entry is true (rows past either end are
/// left as they are).
void add_row_flags(std::span<const bool> mask, std::uint8_t bit, std::span<std::uint8_t> flags);

/// The positions of the true entries of a mask.
std::vector<std::int64_t> true_positions(std::span<const bool> mask);

}  // namespace pellar::core::pipelines
