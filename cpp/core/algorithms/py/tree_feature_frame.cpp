/*
 * Lets segment trees search a dataset's float64 features straight from its table's buffers. Checks
 * come first, and a failed one returns an invalid object before anything is built. Then a
 * ConvertedFrame is filled by hand with columns that borrow those buffers, and is registered under
 * a placeholder DataFrame. Passing that same DataFrame object to convert_frame on this thread,
 * while the scope lives, yields the prepared conversion.
 */
#include "core/algorithms/py/tree_feature_frame.hpp"

#include <memory>
#include <span>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/py/dataset_sweep_job.hpp"
#include "core/algorithms/py/tree_arrays.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

nb::object stacked_feature_frame(nb::handle dataset) {
  if (!keeps_library_members(dataset, {"features", "feature_names", "all_features"})) return nb::object();
  const datasets::py::BasePandasDatasetMixin& state = datasets::py::dataset_state(dataset);
  if (state.stacked_made(datasets::py::BasePandasDatasetMixin::kFeaturesPart) || state.stacked_replaced()) {
    return nb::object();
  }
  nb::list names = common::py::as_list(datasets::py::measured_feature_names(dataset));
  const std::size_t cols = nb::len(names);
  if (cols == 0) return nb::object();
  const datasets::py::BasePandasDatasetMixin::StackedOrder& order = state.stacked_order();
  std::vector<const double*> sources;
  for (nb::handle name : names) {
    // Only float64 source columns keep their dtype in the features: a widened integer would not.
    const datasets::TableColumn* column = datasets::py::source_feature_column(state, name);
    // The row check keeps the borrowed span below inside the buffer: with 100 stacked rows, a
    // column of 80 is refused.
    if (column == nullptr || column->type() != datasets::ColumnType::kFloat64 ||
        column->source_kind() != datasets::StorageKind::kFloat || column->source_itemsize() != 8 ||
        column->contiguous_float64() == nullptr || column->rows() < static_cast<std::int64_t>(order.rows.size())) {
      return nb::object();
    }
    sources.push_back(column->contiguous_float64());
  }
  ConvertedFrame conversion;
  // The pointer is set but the object it holds is still invalid; copies of the conversion share
  // this one slot. As `frame` stays unset, the array comes from the native columns when first
  // asked for.
  conversion.array_on_demand = std::make_shared<nb::object>();
  // The dataset holds the source columns and the order array holds the row order: both live
  // while any tree reads the conversion.
  conversion.column_major = nb::make_tuple(dataset, order.owner);
  for (nb::handle name : names) conversion.columns.push_back(plain_text(name));
  conversion.native.rows = static_cast<std::int64_t>(order.rows.size());
  conversion.native.kind = ScalarKind::kFloat64;
  conversion.native.columns.assign(cols, TreeColumn{});
  // Both lists get one entry per column, left empty since no column is coded by Python values.
  // `date_zones` stays empty, so holds_dates answers false for each column.
  conversion.dictionaries.assign(cols, {});
  conversion.code_of.assign(cols, nb::object());
  for (std::size_t j = 0; j < cols; ++j) {
    TreeColumn& column = conversion.native.columns.filling()[j];
    column.numeric = true;
    // In source order the first `order.rows.size()` values are the stacked rows themselves, so no
    // row index is needed.
    if (order.in_source_order) {
      column.values.borrow(std::span<const double>(sources[j], order.rows.size()));
    } else {
      column.values.borrow_in_order(sources[j], order.rows);
    }
    column.reset_order();
  }
  nb::handle pandas = common::py::cached_module("pandas");
  // With 3 features the shape is (0, 3); the real row count is only in `conversion.native.rows`.
  nb::object empty = common::py::cached_module("numpy").attr("empty")(nb::make_tuple(0, cols), "dtype"_a = "float64");
  nb::object frame = pandas.attr("DataFrame")(empty, "columns"_a = names);
  if (!adopt_conversion(frame, std::move(conversion))) return nb::object();
  return frame;
}

}  // namespace pellar::core::algorithms::py
