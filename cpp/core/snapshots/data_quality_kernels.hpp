#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/datasets/table.hpp"
#include "core/snapshots/category_chance.hpp"

namespace pellar::core::snapshots {

// Column kernels of the data-quality scans over numeric table columns (floats, integers,
// booleans): the empty and zero cells of each column, and the number of values lying
// further than a z-score limit from the column's mean. Columns run in parallel.

/// The empty (missing) and zero cells of one column; a missing value is never zero, False
/// is zero. Date-time and categorical columns have no zero.
struct CellTally {
  std::int64_t empty = 0;
  std::int64_t zero = 0;
};

CellTally tally_cells(const datasets::TableColumn& column);

/// `tally_cells` of every column, the columns shared out among threads.
std::vector<CellTally> tally_columns(std::span<const datasets::TableColumn> columns);

/// Whether a present value of a float64 column has a fractional part (x % 1 != 0, which an
/// infinity has too); false for any other column type, whose values are whole.
bool has_fractional_values(const datasets::TableColumn& column);

/// The values x of the column with |(x - mean) / std| beyond the outlier limit of `threshold`
/// (`datasets::outlier_z_limit`, for a run that tests `columns` columns), where mean and std
/// are the mean and the population standard deviation of the present values; 0 when the
/// standard deviation is 0 or not a number.
/// The values may be in any order with `order` giving the row order (row i is value
/// `order[i]`): the mean and the deviation are summed in row order.
std::int64_t count_zscore_outliers(const datasets::TableColumn& column, double threshold,
                                   std::span<const std::int64_t> order = {}, std::size_t columns = 1);

/// `count_zscore_outliers` of every column (each of its own length, in the row order
/// `orders[i]` when `orders` is given), the columns shared out among threads; the chance
/// bound is that of all the columns together.
std::vector<std::int64_t> zscore_outlier_counts(std::span<const datasets::TableColumn> columns, double threshold,
                                                std::span<const std::span<const std::int64_t>> orders = {});

/// The categories of one feature in two datasets, compared by their codes: the rows of both
/// datasets share one code per distinct value (a negative code marks a missing value, all
/// missing values being one category). Positions are rows of their own dataset.
struct CategoryComparison {
  std::int64_t base_count = 0;               // distinct categories of the base rows, missing counted once
  std::int64_t comparison_count = 0;         // likewise of the comparison rows
  std::vector<std::int64_t> missing;         // first base row of each category the comparison lacks
  std::vector<std::int64_t> unknown;         // first comparison row of each category the base lacks
  std::vector<std::int64_t> missing_counts;  // the base rows holding each of `missing`
  std::vector<std::int64_t> unknown_counts;  // the comparison rows holding each of `unknown`
  CategorySide base_side;
  CategorySide comparison_side;
};

/// One pass over the codes of the base rows then the comparison rows (`base_rows` of them
/// first), `categories` distinct codes in all.
CategoryComparison compare_category_codes(std::span<const std::int64_t> codes, std::int64_t base_rows,
                                          std::int64_t categories);

/// The categories of one text feature in two datasets, each read in place from its table
/// column of plain texts (equal texts are one category; every missing value is one category,
/// held as the first missing value in row order), `*_rows` giving each side's source rows in
/// row order, each of the column's rows once.
struct TextCategoryComparison {
  std::int64_t base_count = 0;        // distinct categories of the base rows, missing counted once
  std::int64_t comparison_count = 0;  // likewise of the comparison rows
  std::vector<std::int32_t> missing;  // base entries the comparison lacks, in dictionary order
  std::vector<std::int32_t> unknown;  // comparison entries the base lacks, likewise
  std::int64_t missing_row = -1;      // source row of the base's first missing value, when the comparison has none
  std::int64_t unknown_row = -1;      // likewise of the comparison's, when the base has none
  std::vector<std::int64_t> missing_counts;  // the base rows holding each of `missing`
  std::vector<std::int64_t> unknown_counts;  // the comparison rows holding each of `unknown`
  std::int64_t missing_row_count = 0;        // the base's missing cells, when `missing_row` is set
  std::int64_t unknown_row_count = 0;        // the comparison's missing cells, when `unknown_row` is set
  CategorySide base_side;
  CategorySide comparison_side;
};

TextCategoryComparison compare_text_categories(const datasets::TableColumn& base,
                                               std::span<const std::int64_t> base_rows,
                                               const datasets::TableColumn& comparison,
                                               std::span<const std::int64_t> comparison_rows);

/// How a leakage scan judges one correlation measure against its threshold.
enum class LeakageVerdict {
  kWithin,     // |value| <= threshold: tested, no issue
  kLeaks,      // |value| > threshold: an issue
  kUndefined,  // NaN: tested without an issue, and the user is warned
};

LeakageVerdict judge_leakage(double value, double threshold);

/// The kinds of the two columns a correlation measure compares, as the leakage scans pick
/// their measure (the order of the scans' measure options).
enum class CorrelationRole {
  kContinuousContinuous = 0,
  kCategoricalCategorical = 1,
  kCategoricalContinuous = 2,
  kBinaryContinuous = 3,
};

/// The role of a feature paired with another column (the target or the protected
/// attribute): two categorical columns, two continuous ones, or a mixed pair whose
/// categorical side is binary (`binary`: it has exactly two categories) or not.
CorrelationRole correlation_role(bool feature_categorical, bool other_categorical, bool binary);

/// The option of the leakage scans that names the measure of one role, and its default.
struct CorrelationOption {
  const char* parameter;
  const char* default_measure;
};

/// The options in role order (indexed by CorrelationRole).
inline constexpr CorrelationOption kCorrelationOptions[] = {
    {"continuous_continuous_measure", "pearsons"},
    {"categorical_categorical_measure", "cramersv"},
    {"categorical_continuous_measure", "rankbiserial"},
    {"binary_continuous_measure", "pointbiserial"},
};

/// The refusal of `name` for a role's measure when no correlation measure of that name is
/// `registered`; `spaced` words the continuous/continuous refusal as the bias-source search does.
std::string unknown_correlation_measure(CorrelationRole role, bool spaced, std::string_view name,
                                        std::vector<std::string> registered);

/// The share of empty cells of a column of `rows` rows (NaN for a column without rows).
double missing_fraction(const CellTally& tally, std::int64_t rows);

/// The share of cells that are empty or zero among `rows` rows of every tallied column (NaN
/// without cells).
double sparsity_density(std::span<const CellTally> tallies, std::int64_t rows);

}  // namespace pellar::core::snapshots
