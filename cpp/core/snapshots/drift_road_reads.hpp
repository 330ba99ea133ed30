#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/datasets/table.hpp"
#include "core/measures/measure_registry.hpp"
#include "core/snapshots/drift_columns.hpp"

namespace pellar::core::snapshots {

// How the drift scans read their features from both datasets' tables for the column run:
// numbers (and date-times) as doubles, in place where the table holds contiguous float64,
// the categories of a categorical feature as the shares of each side, and the numbers of a
// categorical feature also as an input of the column run for the Kolmogorov-Smirnov test.

/// The one column of `table` named `name`; null when there is none or more than one.
const datasets::TableColumn* only_column(const datasets::Table& table, std::string_view name);

/// A numeric table column as doubles, as numpy.ascontiguousarray(values, float64) reads it:
/// in place for a contiguous float64 column, else converted into `copies`; false for a
/// column of another kind.
bool numeric_values(const datasets::TableColumn& column, std::deque<std::vector<double>>& copies,
                    std::span<const double>& values);

/// `numeric_values`, and for a categorical column whose values compare as numbers its
/// values as doubles (NaN missing); false for any other column.
bool coded_or_numeric_values(const datasets::TableColumn& column, std::deque<std::vector<double>>& copies,
                             std::span<const double>& values);

/// Each category's share of a sample's rows, as the default histogram gives them.
std::vector<double> category_shares(const std::vector<std::int64_t>& counts);

/// The share kernel `kernel` (a binning measure's, from its row) of a column's shares; none
/// when a side has no shares. The failure of the column's shares step is raised here.
std::optional<double> share_measure(measures::ShareKernel kernel, const DriftColumnResult& column);

/// The rows of both datasets as the column run reads them (each side's stacked order over
/// its table, empty for its own order) and their number together.
struct RoadRows {
  std::span<const std::int64_t> base_rows;
  std::span<const std::int64_t> comparison_rows;
  std::int64_t samples = 0;
};

/// One feature's columns in both tables, and whether the base dataset names it categorical.
struct RoadColumns {
  const datasets::TableColumn* base = nullptr;
  const datasets::TableColumn* comparison = nullptr;
  bool categorical = false;
};

/// What is read of one feature: numbers on both sides (date-times on both sides are numbers,
/// their nanoseconds since 1970), categories alone of a categorical feature on both sides
/// (texts, or pandas' categorical type over numbers: the shares of its categories), or numbers
/// of a categorical feature (the shares, and the Kolmogorov-Smirnov input when that test is
/// wanted).
struct RoadRead {
  bool categories_only = false;  // measured by the binning measures alone
  bool category_numbers = false;
  bool datetimes = false;
  bool has_column = false;  // `column` indexes the column run's inputs
  std::size_t column = 0;
  DriftColumnResult categories;  // texts and category numbers: the category shares
};

/// The features read, the column run's inputs and the copies those inputs read.
struct RoadReads {
  std::vector<RoadRead> features;
  std::vector<DriftColumnInput> inputs;
  std::deque<std::vector<double>> copies;
};

/// Reads the categories of a categorical feature into `read` as the shares of both sides (the
/// counts the default histogram makes of the same values), and when `ks` its values, where
/// both sides compare as numbers, as one more input of the column run for the
/// Kolmogorov-Smirnov test alone (`read.has_column`). False when the tables cannot count the
/// categories.
bool read_table_categories(const datasets::TableColumn& base, const datasets::TableColumn& comparison,
                           const RoadRows& rows, bool ks, RoadReads& reads, RoadRead& read);

/// Both sides' numbers (date-times as their nanoseconds) as one more input of the column run
/// with the steps `shares` and `ks` and the histogram edges, `read` pointing at it; false when a
/// side holds no numbers.
bool read_table_numbers(const datasets::TableColumn& base, const datasets::TableColumn& comparison,
                        const RoadRows& rows, bool shares, bool ks, RoadReads& reads, RoadRead& read);

/// Reads a categorical feature (or target) into `read`: the shares of both sides' categories
/// (texts and pandas' categories over numbers, or numbers when a measure that bins is wanted), and for numbers the
/// input of the Kolmogorov-Smirnov test when `ks`. False for columns of another kind or counts the tables cannot take.
bool read_road_categories(const datasets::TableColumn& base, const datasets::TableColumn& comparison,
                          const RoadRows& rows, bool shares, bool ks, RoadReads& reads, RoadRead& read);

/// Whether a categorical feature's two columns are counted by their values matched as Python
/// compares them (`datasets::py::matched_value_codes`) rather than by what the tables hold: a
/// side of codes over values that are neither texts nor numbers (pandas' categories of
/// date-times, periods or intervals), date-times on one side only, or codes on one side beside
/// numbers on the other. Date-times on both sides are compared as numbers.
bool counted_by_matched_values(const datasets::TableColumn& base, const datasets::TableColumn& comparison);

/// Reads every feature, in order, into `reads`; false as soon as one is of a kind the column
/// run does not read (a column missing on a side, date-times on one side only, categories
/// that are neither texts nor numbers, numbers of another storage).
bool read_road_features(std::span<const RoadColumns> features, const RoadRows& rows, bool shares, bool ks,
                        RoadReads& reads);

}  // namespace pellar::core::snapshots
