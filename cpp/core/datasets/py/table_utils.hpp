#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/py/nb.hpp"
#include "core/datasets/guessed_kinds.hpp"

namespace pellar::core::datasets::py {

// Column kinds, mixed types, splits and labels of the dataset utilities.

/// `guess_cont_cat_col(data=None, names_col=None)`: (categorical names, continuous names).
/// Data with columns but no rows is refused with a ValueError.
nb::tuple guess_cont_cat_col(nb::handle data, nb::handle names_col);

/// What the Series `column` holds, for the kind rule (`guessed_kind`): date-times or Python
/// dates, numbers of a plain width, or anything else.
ColumnHolds column_holds(nb::handle column);

/// The kind of each column of a frame, in column order, by the kind rule (`guessed_kind`):
/// from what each column holds and, for numbers, from their present values. A frame with
/// columns but no rows is refused with a ValueError.
std::vector<GuessedKind> guessed_kinds(nb::handle frame);
/// The same for the columns of a frame of `rows` rows, already read as series.
std::vector<GuessedKind> guessed_kinds(const std::vector<nb::object>& columns, std::int64_t rows);

/// The positions of the columns of a frame that `guess_cont_cat_col` takes for categorical:
/// those of a categorical or a date kind (`guessed_kinds`).
std::vector<std::int64_t> categorical_positions(nb::handle frame);
std::vector<std::int64_t> categorical_positions(const std::vector<nb::object>& columns, std::int64_t rows);

/// Whether the values of the Series `column` name segments of its rows (`names_segments`),
/// counted over its present cells by pandas' own equality.
bool names_segments(nb::handle column);

/// Whether the categorical feature `name`, whose values are the Series `column`, names
/// segments of its rows; when not, a warning on `log` (a logger) says why it is left out.
bool segment_feature(nb::handle column, nb::handle name, nb::handle log);

/// The name of the plain type a column's dtype holds its values as: a pandas nullable
/// integer, float or boolean type gives its NumPy type ("Int64" is "int64"), the text type
/// "object"; any other dtype its own name.
std::string plain_dtype_name(nb::handle dtype);

/// The frame's columns of texts and categories, as a frame: pandas' `select_dtypes` of
/// "object", "string" (pandas 3's default text type `str` among them) and "category".
nb::object text_and_category_columns(nb::handle frame);

/// Why a frame's columns cannot become a dataset's features (no column at all, or labels
/// that are tuples, as a MultiIndex gives), or an empty text when they can.
std::string unusable_columns_message(nb::handle columns);

/// Why the frame's columns cannot be read, or an empty text: a column name or a text cell
/// holding a lone surrogate (no UTF-8 text writes it), or cells that cannot be hashed (lists,
/// dicts, sets, arrays), which no scan can count or compare. Names the column and the first
/// such cell's row.
std::string unreadable_cells_message(nb::handle frame);

/// Why these names cannot be a dataset's column names (tuples), or an empty text.
std::string unusable_names_message(nb::handle names);

/// `detect_mixed_types(adataframe_or_series)`: the columns whose inferred type is "mixed-...".
nb::list detect_mixed_types(nb::handle frame_or_series);

/// `ensure_mutual_exclusion(new_list, other_lists)`: removes the first occurrence of each
/// new name from each other list, in place.
void ensure_mutual_exclusion(nb::handle new_list, nb::handle other_lists);

/// The (training, validation, testing) row positions of `rows` rows as NumPy integer arrays.
nb::tuple split_positions(std::int64_t rows, nb::handle splits, nb::handle random_seed);

/// `split_dataset(df, splits, random_seed)`: (training, validation, testing) row positions.
/// Data without rows is refused with a ValueError.
nb::tuple split_dataset(nb::handle df, nb::handle splits, nb::handle random_seed);

/// `str_index(index, use_int_bins)`: the label of one histogram bin or category.
nb::str str_index(nb::handle index, nb::handle use_int_bins);

/// What `PdEncoder` writes itself: pandas timestamps and the missing time as text (unset
/// for any other value).
nb::object pd_json_value(nb::handle o);

}  // namespace pellar::core::datasets::py
