#include "core/pipelines/py/leakage_step_columns.hpp"

#include "common/py/import_cache.hpp"
#include "core/pipelines/leakage_scores.hpp"

namespace pellar::core::pipelines::py {

std::optional<datasets::py::FrameTable> counted_columns(const std::vector<nb::object>& columns,
                                                        const std::vector<char>& objects) {
  datasets::py::FrameTable table;
  try {
    for (const nb::object& values : columns) datasets::py::add_columns(table, values);
  } catch (const nb::python_error&) {
    // Values without texts of their own: pandas counts them.
    return std::nullopt;
  }
  for (std::size_t k = 0; k < columns.size(); ++k) {
    if (!counts_as_python(table.table->column(k), objects[k] != 0)) return std::nullopt;
  }
  return table;
}

std::vector<snapshots::PairRows> reference_pairs(const datasets::Table& features, nb::handle reference_values) {
  std::optional<datasets::py::FrameTable> reference;
  try {
    reference = datasets::py::series_table({reference_values});
  } catch (const nb::python_error&) {
    // A reference that makes no column: the measures are given the segment's rows as they are.
    return {};
  }
  if (!reference || reference->table->size() != 1) return {};
  const datasets::TableColumn& other = reference->table->column(0);
  std::vector<snapshots::PairRows> pairs;
  pairs.reserve(features.size());
  nb::gil_scoped_release release;
  for (std::size_t f = 0; f < features.size(); ++f)
    pairs.push_back(snapshots::complete_pairs(features.column(f), other));
  return pairs;
}

std::vector<snapshots::PairRows> array_pairs(nb::handle features, nb::handle reference) {
  nb::handle pandas = common::py::cached_module("pandas");
  datasets::py::FrameTable table;
  nb::object series;
  try {
    nb::object values = common::py::cached_module("numpy").attr("asarray")(features);
    if (nb::cast<std::size_t>(values.attr("ndim")) != 2) return {};
    table = datasets::py::frame_table(pandas.attr("DataFrame")(values));
    series = pandas.attr("Series")(reference);
  } catch (const nb::python_error&) {
    // Arrays that make no table: the measures are given the segment's rows as they are.
    return {};
  }
  return reference_pairs(*table.table, series);
}

}  // namespace pellar::core::pipelines::py
