#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::utils::py {

/// One distinct text name per column of a pandas frame, in column order: each label as
/// text, a repeated label (compared by value) suffixed "_0", "_1", ... by occurrence. Where
/// that rule would still give one name twice (labels a, a, a_1; or 1 and "1"), the later
/// column takes the first suffix "_k" that no label and no other name uses.
nb::list unique_cols_for_dataframe(nb::handle df);

/// The same names for any sequence of labels.
nb::list unique_label_texts(nb::handle labels);

}  // namespace pellar::engine::utils::py
