#pragma once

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

}  // namespace pellar::engine::entities::scanner
