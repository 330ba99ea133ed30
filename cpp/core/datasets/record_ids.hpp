#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

// The record ids of rows that a data check reports: each row written as
// "name=value|name=value" over its id columns, the values in the presentation that the
// whole row (every column of the frame) gives them.

/// How a column of NumPy kind `kind` (one letter) and item size `itemsize` stores its
/// values as a row writes them; a column of another library's type (`numpy_typed` false)
/// and every NumPy kind but integers, floats and truth values are texts.
std::pair<StorageKind, int> storage_of_kind(bool numpy_typed, std::string_view kind, int itemsize);

/// The record id of every row of `ids` (the id columns, in order), `names[i]` being the
/// written name of column i (as many names as columns, else InvalidArgument).
std::vector<std::string> record_id_texts(const Table& ids, std::span<const std::string> names,
                                         Presentation presentation);

}  // namespace pellar::core::datasets
