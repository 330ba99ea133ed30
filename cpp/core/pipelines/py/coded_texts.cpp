/*
 * Screens a Series by dtype, loads it into a one-off table, and hands back its column only if that
 * came out as coded texts.
 */
#include "core/pipelines/py/coded_texts.hpp"

#include <string>

#include "common/py/import_cache.hpp"
#include "core/datasets/py/frame_table.hpp"

namespace pellar::core::pipelines::py {

std::optional<datasets::TableColumn> coded_texts(nb::handle series) {
  nb::object dtype = series.attr("dtype");
  // A NumPy dtype qualifies by kind: "O" passes, int64's "i" does not. Other dtypes must be
  // pandas' StringDtype.
  const bool objects = nb::isinstance(dtype, common::py::cached_module("numpy").attr("dtype"))
                           ? nb::cast<std::string>(dtype.attr("kind")) == "O"
                           : nb::isinstance(dtype, common::py::cached_module("pandas").attr("StringDtype"));
  if (!objects) return std::nullopt;
  datasets::py::FrameTable table;
  try {
    datasets::py::add_columns(table, series);
  } catch (nb::python_error& error) {
    // A text the table cannot hold (a lone surrogate) is left to Python.
    if (!error.matches(PyExc_UnicodeError)) throw;
    return std::nullopt;
  }
  const datasets::TableColumn& column = table.table->column(0);
  if (column.type() != datasets::ColumnType::kCategorical || column.coded_values() != datasets::CodedValues::kTexts)
    return std::nullopt;
  // Returned by value, as the reference points into the local table.
  return column;
}

}  // namespace pellar::core::pipelines::py
