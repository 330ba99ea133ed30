#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::engine::entities::scanner {

// The names a data state gives the columns of a value that has no column names of its own
// (an array, a tensor, a dataset of tuples).

/// "<prefix><type>_col<k>" for k from `first` to `last` (none when `last` < `first`).
std::vector<std::string> numbered_feature_names(std::string_view prefix, std::string_view type_text, long first,
                                                long last);

/// "col_0", "col_1", ... for `width` columns.
std::vector<std::string> flattened_column_labels(long width);

// An array taken from named columns keeps their names: `frame[cols].values` holds the
// columns of the frame, and the arrays split or filtered from it hold the same columns.

/// The shape of an array's parent that is an array too, and whether it keeps column names.
struct ArrayParent {
  std::size_t dimensions = 0;
  long width = 0;
  bool named = false;
};

/// Of an array's parent arrays, the one whose names it keeps: the only named parent of the
/// same number of dimensions and columns (the labels split beside the features are no wider
/// than one column and have one dimension). None when no parent or more than one fits.
std::optional<std::size_t> array_parent_named_alike(std::size_t dimensions, long width,
                                                    const std::vector<ArrayParent>& parents);

/// The most column pairs compared by their values to find which columns of a table an array
/// was taken from: beyond it the array keeps the names of its positions.
inline constexpr long kMostComparedColumnPairs = 4096;

/// Whether an array of `width` columns is compared by values with a table of `table_width`.
bool columns_worth_comparing(long width, long table_width);

/// The table column each array column was taken from, given for each array column the table
/// columns equal to it: every array column equals exactly one, and no two the same one. None
/// otherwise (a column made anew, or two equal columns of the table that tell no name).
std::optional<std::vector<std::size_t>> columns_taken(const std::vector<std::vector<std::size_t>>& equal_columns);

// An array a column-wise transform made of a table (a scaler's `transform`, `np.log1p`) holds
// the table's columns in their places, each rescaled: it keeps their names when every column
// still orders the rows as the table's column in its place does.

/// Whether `derived` is a non-decreasing function of `source`, row by row, over the rows the
/// source holds a value in (NaN is missing): present there, equal wherever the source is equal,
/// and never lower where the source is higher; a gap of the source may hold anything (an
/// imputer fills it). False for columns of different lengths.
bool follows_order_of(const std::vector<double>& source, const std::vector<double>& derived);

}  // namespace pellar::engine::entities::scanner
