#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/py/nb.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/snapshots/data_quality_kernels.hpp"

namespace pellar::core::snapshots::py {

// The tested columns: (name, Series) pairs of the features named (all when `features` is
// None, the target left out of a given list) and the target on the right when it is tested.
// Rows are matched by their labels, as a column-wise concatenation matches them.
struct TestedColumns {
  std::vector<nb::object> names;
  std::vector<nb::object> series;
  std::int64_t rows = 0;
};

/// A NumPy numeric or boolean Series as a table column over its array (kept in `owner`), a
/// pandas nullable one as doubles (NaN missing), or nothing.
std::optional<datasets::TableColumn> numeric_column(nb::handle series, nb::object& owner);

/// The state of a pandas dataset whose stacked features and target are the built-in ones
/// and whose splits hold each row of its source frame once, or nothing.
const datasets::py::BasePandasDatasetMixin* source_backed(nb::handle dataset);

/// The tested columns of `dataset` (features named by `features`, all when None).
TestedColumns tested_columns(nb::handle dataset, nb::handle features);

/// Empty and zero cells of every column: NumPy numeric and boolean columns natively, in
/// parallel without the interpreter lock; any other column by pandas' own isna and == 0
/// (the zeros only when `zeros` asks for them).
std::vector<CellTally> tally_series(const TestedColumns& tested, bool zeros);

}  // namespace pellar::core::snapshots::py
