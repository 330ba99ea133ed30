#pragma once

#include <optional>

#include "common/py/nb.hpp"
#include "core/datasets/table.hpp"

namespace pellar::core::pipelines::py {

// A Series of texts as the table holds it: a categorical column over its texts, for the
// kernels that count and compare texts natively.

/// The column of a Series (object dtype, or pandas' text type) whose present values are all
/// Python texts and whose missing values are apart from them; nothing for any other Series
/// (its values are then read by pandas or compared by Python).
std::optional<datasets::TableColumn> coded_texts(nb::handle series);

}  // namespace pellar::core::pipelines::py
