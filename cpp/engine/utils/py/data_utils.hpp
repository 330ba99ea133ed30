#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::utils::py {

// The column helpers of the module engine.utils.data_utils: distinct column names and the
// categorical and numerical columns of a frame or array.

/// One distinct text name per column of a pandas frame, in column order: each label as
/// text, a repeated label (compared by value) suffixed "_0", "_1", ... by occurrence. Where
/// that rule would still give one name twice (labels a, a, a_1; or 1 and "1"), the later
/// column takes the first suffix "_k" that no label and no other name uses.
nb::list unique_cols_for_dataframe(nb::handle df);

/// The same names for any sequence of labels.
nb::list unique_label_texts(nb::handle labels);

/// (categorical names, numerical names) of a pandas frame's columns or of a 2-D NumPy
/// array's columns named by `names_col`: a column is categorical when its distinct values
/// are fewer than a thousandth of the rows, numerical when its element type is one of
/// int16/32/64 and float16/32/64 and it is not categorical. Anything else gives two
/// empty lists; an array without `names_col` raises ValueError "No name columns specified.".
nb::tuple guess_num_cat_col(nb::handle data, nb::handle names_col);

}  // namespace pellar::engine::utils::py
