#include "core/algorithms/py/tree_feature_frame.hpp"

#include <cstring>
#include <optional>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/py/dataset_sweep_job.hpp"
#include "core/datasets/py/base_pandas_dataset.hpp"

namespace pellar::core::algorithms::py {

using namespace nb::literals;

nb::object float64_feature_frame(nb::handle dataset) {
  if (!keeps_library_members(dataset, {"features", "feature_names", "all_features"})) return nb::object();
  const datasets::py::BasePandasDatasetMixin& state = datasets::py::dataset_state(dataset);
  if (state.stacked_made(datasets::py::BasePandasDatasetMixin::kFeaturesPart) || state.stacked_replaced()) {
    return nb::object();
  }
  nb::list names = common::py::as_list(dataset.attr("feature_names"));
  const std::size_t cols = nb::len(names);
  if (cols == 0) return nb::object();
  for (nb::handle name : names) {
    // Only float64 source columns keep their dtype in the features: a widened integer would not.
    const datasets::TableColumn* column = datasets::py::source_feature_column(state, name);
    if (column == nullptr || column->type() != datasets::ColumnType::kFloat64 ||
        column->source_kind() != datasets::StorageKind::kFloat || column->source_itemsize() != 8) {
      return nb::object();
    }
  }
  const std::size_t rows = state.stacked_order().rows.size();
  nb::module_ np = common::py::cached_module("numpy");
  // Column-major: row j of the (columns x rows) array is column j, as pandas holds a block.
  nb::object block = np.attr("empty")(nb::make_tuple(cols, rows), "dtype"_a = "float64");
  Py_buffer view{};
  if (PyObject_GetBuffer(block.ptr(), &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) throw nb::python_error();
  auto* out = static_cast<double*>(view.buf);
  bool complete = true;
  for (std::size_t j = 0; j < cols && complete; ++j) {
    // One column's gathered numbers at a time, copied into the block and let go.
    std::optional<datasets::py::FeatureNumbers> numbers =
        datasets::py::feature_numbers(state, names[j], datasets::DatasetSegment::ALL);
    complete = numbers && numbers->values.size() == rows;
    if (complete && rows > 0) std::memcpy(out + j * rows, numbers->values.data(), rows * sizeof(double));
  }
  PyBuffer_Release(&view);
  if (!complete) return nb::object();
  nb::handle pandas = common::py::cached_module("pandas");
  return pandas.attr("DataFrame")(block.attr("T"), "index"_a = pandas.attr("RangeIndex")(rows), "columns"_a = names,
                                  "copy"_a = false);
}

}  // namespace pellar::core::algorithms::py
