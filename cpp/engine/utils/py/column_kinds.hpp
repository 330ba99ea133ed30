#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::utils::py {

/// (categorical names, numerical names) of a pandas frame's columns or of a 2-D NumPy
/// array's columns named by `names_col`: a column is categorical when its distinct values
/// are fewer than a thousandth of the rows, numerical when its element type is one of
/// int16/32/64 and float16/32/64 and it is not categorical. Anything else gives two
/// empty lists; an array without `names_col` raises ValueError "No name columns specified.".
nb::tuple guess_num_cat_col(nb::handle data, nb::handle names_col);

}  // namespace pellar::engine::utils::py
