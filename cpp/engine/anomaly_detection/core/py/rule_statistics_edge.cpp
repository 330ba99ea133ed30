/*
 * Offers the native rank, correlation and contingency statistics to Python callers. Array-like
 * input is converted to float64, checked for its number of dimensions and flattened into vectors,
 * and the native result goes back as a number, tuple or array. Several functions test for empty
 * input first and raise a Python exception, so the native routine is not reached.
 */
#include "engine/anomaly_detection/core/py/rule_statistics_edge.hpp"

#include <vector>

#include "common/py/import_cache.hpp"
#include "core/datasets/py/column_views.hpp"
#include "engine/anomaly_detection/core/rule_statistics.hpp"

namespace pellar::engine::anomaly_detection::core::py {

using namespace nb::literals;
namespace datasets = pellar::core::datasets;

namespace {

// Lists and integer arrays are accepted as well. The check is on the number of dimensions, not the
// length: [[1, 2]] has two and is refused where a vector is expected.
nb::object as_array(nb::handle values, int dimensions) {
  nb::object array = common::py::cached_module("numpy").attr("asarray")(values, "dtype"_a = "float64");
  if (nb::cast<int>(array.attr("ndim")) != dimensions) {
    throw nb::value_error(("expected a " + std::to_string(dimensions) + "-dimensional array").c_str());
  }
  return array;
}

std::vector<double> vector_of(nb::handle values) { return datasets::py::to_doubles(as_array(values, 1)); }

// A table's cells in row-major order with its two dimensions.
std::vector<double> table_of(nb::handle table, std::size_t& rows, std::size_t& columns) {
  // ravel reads in row-major order whatever the memory layout, so a transposed array comes out
  // right too. In a 2 by 3 table, the cell at row 1, column 2 lands at index 1 * 3 + 2 = 5.
  nb::object array = as_array(table, 2);
  nb::tuple shape = nb::borrow<nb::tuple>(array.attr("shape"));
  rows = nb::cast<std::size_t>(shape[0]);
  columns = nb::cast<std::size_t>(shape[1]);
  return datasets::py::to_doubles(array.attr("ravel")());
}

}  // namespace

nb::object rankdata(nb::handle a) {
  const std::vector<double> values = vector_of(a);
  if (values.empty()) throw nb::index_error("index 0 is out of bounds for axis 0 with size 0");
  return datasets::py::to_numpy(dense_ranks(values));
}

double pearson(nb::handle x, nb::handle y) { return pearson_corr(vector_of(x), vector_of(y)); }

double spearman(nb::handle x, nb::handle y) {
  const std::vector<double> a = vector_of(x);
  const std::vector<double> b = vector_of(y);
  if (a.empty()) throw nb::index_error("index 0 is out of bounds for axis 0 with size 0");
  return spearman_corr(a, b);
}

nb::object spearman_matrix(nb::handle data) {
  std::size_t rows = 0;
  std::size_t columns = 0;
  const std::vector<double> cells = table_of(data, rows, columns);
  // A table without columns passes this test even with no rows.
  if (rows == 0 && columns > 0) throw nb::index_error("index 0 is out of bounds for axis 0 with size 0");
  // The native routine takes one vector per column, so the row-major cells are transposed. The
  // flat result is reshaped to a square with one row and one column per input column.
  std::vector<std::vector<double>> by_column(columns, std::vector<double>(rows));
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < columns; ++j) by_column[j][i] = cells[i * columns + j];
  }
  const std::vector<double> matrix = spearman_corr_matrix(by_column);
  return datasets::py::to_numpy(matrix).attr("reshape")(columns, columns);
}

double chi2(nb::handle observed) {
  std::size_t rows = 0;
  std::size_t columns = 0;
  // table_of fills in both dimensions, so it has to run before they are passed on.
  const std::vector<double> cells = table_of(observed, rows, columns);
  return chi2_contingency(cells, rows, columns);
}

double cramers(nb::handle confusion_matrix) {
  std::size_t rows = 0;
  std::size_t columns = 0;
  const std::vector<double> cells = table_of(confusion_matrix, rows, columns);
  return cramers_v(cells, rows, columns);
}

nb::tuple kruskal(nb::handle groups) {
  std::vector<std::vector<double>> values;
  // Each group is converted on its own, so the groups may differ in length.
  for (nb::handle group : groups) values.push_back(vector_of(group));
  std::size_t total = 0;
  for (const auto& group : values) total += group.size();
  // Only a total of zero is refused: an empty group beside one with two values passes. Fewer than
  // two groups skip this test and go straight to the native routine.
  if (values.size() >= 2 && total == 0) {
    // The statistic's factor 12 / (N (N + 1)) has no value without any observation.
    PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
    throw nb::python_error();
  }
  const auto [h, p] = kruskal_wallis_test(values);
  return nb::make_tuple(h, p);
}

}  // namespace pellar::engine::anomaly_detection::core::py
